// ParsedURL: field splitting, cutting of over-long parts and printing back.
#include "foundation/cx/parsed_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    const char* name;
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* path;
    const char* query;
    const char* printed;
};

TEST(ParsedURLTest, SplitsAndPrints) {
    const UrlCase cases[] = {
        {"all seven fields", "https://ann:secret@example.org:8080/a/b.php?x=1&y=2", "https", "ann",
         "secret", "example.org", 8080, "/a/b.php", "?x=1&y=2",
         "https://ann:secret@example.org:8080/a/b.php?x=1&y=2"},
        {"no scheme", "example.org/files/a.cdp", "", "", "", "example.org", 0, "/files/a.cdp", "",
         "http://example.org/files/a.cdp"},
        {"at sign in the path", "host:80/a@b", "", "", "", "host", 80, "/a@b", "",
         "http://host:80/a@b"},
        {"user without password", "ftp://bob@files.example", "ftp", "bob", "", "files.example", 0,
         "", "", "ftp://bob@files.example"},
        {"colon without digits", "http://host:/p", "http", "", "", "host", 0, "/p", "",
         "http://host/p"},
        // The host ends only at ':', '@' or '/'.
        {"query without path", "http://host?q", "http", "", "", "host?q", 0, "", "",
         "http://host?q"},
        {"empty text", "", "", "", "", "", 0, "", "", "http://"},
    };
    for (const UrlCase& c : cases) {
        ParsedURL url;
        url.Parse(c.text);
        EXPECT_STREQ(url.scheme, c.scheme) << c.name;
        EXPECT_STREQ(url.user, c.user) << c.name;
        EXPECT_STREQ(url.password, c.password) << c.name;
        EXPECT_STREQ(url.host, c.host) << c.name;
        EXPECT_EQ(url.port, c.port) << c.name;
        EXPECT_STREQ(url.path, c.path) << c.name;
        EXPECT_STREQ(url.query, c.query) << c.name;
        EXPECT_STREQ(url.ToString().c_str(), c.printed) << c.name;
    }
}

TEST(ParsedURLTest, CutsOverLongParts) {
    std::string host(200, 'h');
    std::string query = "?" + std::string(599, 'q');
    std::string path = "/" + std::string(300, 'p');
    ParsedURL url;
    url.Parse(("http://" + host + path + query).c_str());
    EXPECT_EQ(std::string(url.host), host.substr(0, 127));
    EXPECT_EQ(std::string(url.path), path.substr(0, 255));
    EXPECT_EQ(std::string(url.query), query.substr(0, 511));

    std::string scheme(40, 's');
    url.Parse((scheme + "://" + std::string(70, 'u') + ":" + std::string(70, 'w') + "@h").c_str());
    EXPECT_EQ(std::string(url.scheme), scheme.substr(0, 31));
    EXPECT_EQ(std::string(url.user), std::string(63, 'u'));
    EXPECT_EQ(std::string(url.password), std::string(63, 'w'));
    EXPECT_STREQ(url.host, "h");
}

TEST(ParsedURLTest, ParseClearsThePreviousRecord) {
    ParsedURL url;
    url.Parse("https://a:b@c:9/d?e");
    url.Parse("x");
    EXPECT_STREQ(url.scheme, "");
    EXPECT_STREQ(url.user, "");
    EXPECT_STREQ(url.password, "");
    EXPECT_STREQ(url.host, "x");
    EXPECT_EQ(url.port, 0);
    EXPECT_STREQ(url.path, "");
    EXPECT_STREQ(url.query, "");
    url.Parse(nullptr);
    EXPECT_STREQ(url.host, "");
}

}  // namespace
