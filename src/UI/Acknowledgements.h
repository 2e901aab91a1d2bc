#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

// One row of the acknowledgements: a library or a model with its licence (SPDX) and its project's address.
struct ThirdPartyComponent {
    QUuid id; // made when the list is built; the row's identity
    QString name;
    QString license;
    QString url;
    // The Debian source packages the library comes from (none for models): what the build links is checked
    // against them.
    QStringList packages;
};

// The libraries this build links and the models the catalogues download. Each list is built once.
class Acknowledgements {
public:
    Acknowledgements() = delete;

    static const QList<ThirdPartyComponent>& libraries();
    static const QList<ThirdPartyComponent>& models();
};
