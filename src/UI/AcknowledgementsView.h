#pragma once

#include "UI/Acknowledgements.h"

#include <QDialog>

class QVBoxLayout;

// The sheet that lists the libraries and models Quillmic is built on, each with its licence and project link.
class AcknowledgementsView : public QDialog {
    Q_OBJECT
public:
    explicit AcknowledgementsView(QWidget* parent = nullptr);

    static inline const QSize sheetSize{560, 560};

    // Whether a row's address gets a link: it parses as an absolute URL.
    static bool hasLink(const QString& url);

private:
    QWidget* section(const QString& title, const QList<ThirdPartyComponent>& items);
    QWidget* componentRow(const ThirdPartyComponent& item);
};
