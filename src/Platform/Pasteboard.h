#pragma once

#include <QString>

#include <memory>

// The general pasteboard: the desktop's clipboard, which other applications paste from.
// Used from the main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Replaces the whole contents with the text as plain text; the text stays offered until replaced.
    virtual void setString(const QString& text) = 0;
    virtual QString string() const = 0;

    static std::unique_ptr<Pasteboard> createDefault();
};
