#pragma once

#include "Models/FormattingProfile.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// The built-in profiles, their ids, the default application map and the migration of earlier built-ins.
class FormattingDefaults {
public:
    FormattingDefaults() = delete;

    // "plain", "email", "chat", "code", in this order, all enabled.
    static const QList<FormattingProfile>& profiles();
    static const QSet<QString>& builtInIds();
    // Desktop-entry id of a well-known application → profile id.
    static const QMap<QString, QString>& appMap();

    // Built-ins saved by earlier versions carried Russian names and instructions: an unchanged former instruction
    // becomes the current one (under its own id only), any former name becomes the current name. Pure; same
    // length and order; ids and `enabled` stay.
    static QList<FormattingProfile> migratingLegacyBuiltIns(const QList<FormattingProfile>& profiles);

private:
    static const QSet<QString>& legacyNames();
    static const QMap<QString, QString>& legacyInstructions();
};
