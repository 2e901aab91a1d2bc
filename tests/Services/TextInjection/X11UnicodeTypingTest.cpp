#include "Platform/x11/X11UnicodeTyping.h"

#include <QTest>

using X11UnicodeTyping::Keysym;
using Keysyms = std::vector<Keysym>;

Q_DECLARE_METATYPE(Keysyms)

class X11UnicodeTypingTest : public QObject {
    Q_OBJECT

private slots:
    void keysymsForText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Keysyms>("keysyms");
        QTest::newRow("ASCII is its own keysym") << "a~ " << Keysyms{'a', '~', ' '};
        QTest::newRow("Latin-1 is its own keysym") << "é\u00a0ÿ" << Keysyms{0xe9, 0xa0, 0xff};
        QTest::newRow("beyond Latin-1: the named keysym where there is one")
            << "Жœ€世" << Keysyms{0x6f6, 0x13bd, 0x20ac, 0x1004e16};
        QTest::newRow("outside the basic plane") << "😀" << Keysyms{0x101f600};
        QTest::newRow("combining mark separately") << "e\u0301" << Keysyms{'e', 0x1000301};
        QTest::newRow("line breaks and tab")
            << "a\nb\r\nc\rd\t" << Keysyms{'a', 0xff0d, 'b', 0xff0d, 'c', 0xff0d, 'd', 0xff09};
        QTest::newRow("other control characters left out") << "a\u0007\u007f\u0085b" << Keysyms{'a', 'b'};
    }
    void keysymsForText() {
        QFETCH(QString, text);
        QFETCH(Keysyms, keysyms);
        QCOMPARE(X11UnicodeTyping::keysymsForText(text), keysyms);
    }
};

QTEST_GUILESS_MAIN(X11UnicodeTypingTest)
#include "X11UnicodeTypingTest.moc"
