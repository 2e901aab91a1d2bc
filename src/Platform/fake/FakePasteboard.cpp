#include "Platform/fake/FakePasteboard.h"

void FakePasteboard::setString(const QString& text) {
    contents = text;
    writes.append(text);
}

QString FakePasteboard::string() const {
    return contents;
}
