#pragma once

#include <QPushButton>

// A borderless button that reads as a link: accent-coloured text, optionally after a symbol, and a hand cursor.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& text, const QString& symbol = QString(), QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QString symbolName;
};
