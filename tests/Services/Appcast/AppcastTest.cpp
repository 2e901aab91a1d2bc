#include "Services/Appcast.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char* left;
    const char* right;
    int expected;
};

class VersionOrder : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesLikeReleases) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(Appcast::compareVersions(QString::fromUtf8(c.left), QString::fromUtf8(c.right)), c.expected)
        << c.left << " vs " << c.right;
    EXPECT_EQ(Appcast::compareVersions(QString::fromUtf8(c.right), QString::fromUtf8(c.left)), -c.expected)
        << c.right << " vs " << c.left;
}

INSTANTIATE_TEST_SUITE_P(Appcast, VersionOrder,
                         testing::Values(VersionCase{"1.0.0", "1.0.0", 0}, VersionCase{"1.0", "1.0.0", 0},
                                         VersionCase{"1.0.1", "1.0", 1}, VersionCase{"1.10", "1.9", 1},
                                         VersionCase{"2", "10", -1}, VersionCase{"1.0b1", "1.0", -1},
                                         VersionCase{"1.0b2", "1.0b1", 1}, VersionCase{"1.0.1", "1.0b1", 1},
                                         VersionCase{"1.0rc1", "1.0beta", 1}, VersionCase{"007", "7", 0},
                                         // Longer than any integer: still compared digit by digit.
                                         VersionCase{"1.123456789012345678901", "1.123456789012345678900", 1},
                                         VersionCase{"", "1", -1}, VersionCase{"", "", 0}));

TEST(Appcast, ItemAgainstBuild) {
    AppcastItem item;
    item.version = QStringLiteral("7");
    item.shortVersionString = QStringLiteral("1.2.0");
    // The readable version decides first, then the build number.
    EXPECT_GT(Appcast::compare(item, "1.0.0", "9"), 0);
    EXPECT_LT(Appcast::compare(item, "1.3", "1"), 0);
    EXPECT_EQ(Appcast::compare(item, "1.2", "7"), 0);
    EXPECT_GT(Appcast::compare(item, "1.2.0", "6"), 0);
    // Without a short version only the build number counts.
    item.shortVersionString.clear();
    EXPECT_GT(Appcast::compare(item, "9.9.9", "6"), 0);
    EXPECT_EQ(Appcast::compare(item, "1.0.0", "7"), 0);
}

const char* const feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"
     xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel>
    <title>Quillmic</title>
    <link>https://quillmic.example/download</link>
    <item>
      <title>Version 1.1</title>
      <sparkle:version>11</sparkle:version>
      <sparkle:shortVersionString>1.1</sparkle:shortVersionString>
      <sparkle:releaseNotesLink>
        https://quillmic.example/notes/1.1.html
      </sparkle:releaseNotesLink>
      <enclosure url="https://quillmic.example/quillmic-1.1.tar.gz" length="100" type="application/octet-stream"/>
    </item>
    <item>
      <title>Version 1.3 beta</title>
      <sparkle:channel>beta</sparkle:channel>
      <enclosure url="https://quillmic.example/b.tar.gz" sparkle:version="14" sparkle:shortVersionString="1.3b1"/>
    </item>
    <item>
      <title>Version 1.2 for another system</title>
      <enclosure url="https://quillmic.example/q.dmg" sparkle:os="macos" sparkle:version="12"/>
    </item>
    <item>
      <title>Version 1.2</title>
      <link>javascript:alert(1)</link>
      <sparkle:releaseNotesLink>file:///etc/passwd</sparkle:releaseNotesLink>
      <enclosure url="https://quillmic.example/quillmic-1.2.tar.gz" sparkle:os="linux" sparkle:version="12"
                 sparkle:shortVersionString="1.2"/>
    </item>
    <item><title>No version at all</title></item>
  </channel>
</rss>
)";

TEST(Appcast, ReadsTheItemsMeantForThisSystem) {
    const Appcast::Parsed parsed = Appcast::parse(QByteArray(feed));
    ASSERT_TRUE(parsed.error.isEmpty()) << qPrintable(parsed.error);
    ASSERT_EQ(parsed.items.size(), 2);
    const AppcastItem& first = parsed.items[0];
    EXPECT_EQ(first.title, "Version 1.1");
    EXPECT_EQ(first.version, "11");
    EXPECT_EQ(first.shortVersionString, "1.1");
    EXPECT_EQ(first.releaseNotesLink, QUrl("https://quillmic.example/notes/1.1.html"));
    EXPECT_EQ(first.downloadPage, QUrl("https://quillmic.example/download"));

    // Versions from the enclosure; addresses that a browser would not open as a web page are dropped.
    const AppcastItem& second = parsed.items[1];
    EXPECT_EQ(second.version, "12");
    EXPECT_EQ(second.displayVersion(), "1.2");
    EXPECT_TRUE(second.releaseNotesLink.isEmpty());
    EXPECT_EQ(second.downloadPage, QUrl("https://quillmic.example/download"));

    const std::optional<AppcastItem> newest = Appcast::newest(parsed.items);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->displayVersion(), "1.2");
    EXPECT_FALSE(Appcast::newest({}));
}

TEST(Appcast, BadDocumentsSayWhy) {
    const struct {
        const char* name;
        const char* document;
        const char* says;
    } cases[] = {
        {"truncated", "<rss version=\"2.0\"><channel><item><title>1.1</title>", "line"},
        {"not xml", "{\"version\": \"2.0\"}", "line"},
        {"empty", "", "empty"},
        {"another document", "<html><body>Moved</body></html>", "<html>"},
        {"undeclared namespace", "<rss><channel><item><sparkle:version>2</sparkle:version></item></channel></rss>",
         "line"},
    };
    for (const auto& c : cases) {
        const Appcast::Parsed parsed = Appcast::parse(QByteArray(c.document));
        EXPECT_TRUE(parsed.items.isEmpty()) << c.name;
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.says))) << c.name << ": " << qPrintable(parsed.error);
    }
    // A feed without releases is a feed.
    EXPECT_TRUE(Appcast::parse("<rss version=\"2.0\"><channel><title>x</title></channel></rss>").error.isEmpty());
}

} // namespace
