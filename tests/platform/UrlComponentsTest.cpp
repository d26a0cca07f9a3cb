#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarvo/platform/UrlComponents.h"

namespace zarvo {
namespace {

using Items = std::vector<UrlQueryItem>;

UrlComponents components(std::string_view text) {
    auto parsed = UrlComponents::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(UrlComponents{});
}

TEST(UrlComponentsParse, SplitsEveryPartAndRejectsMalformedText) {
    UrlComponents c = components("https://us%40er:p%3Aw@host.example:8443/a%20b/c?x=1&y#frag");
    EXPECT_EQ(c.scheme, "https");
    EXPECT_EQ(c.user, "us@er");
    EXPECT_EQ(c.password, "p:w");
    EXPECT_EQ(c.host, "host.example");
    EXPECT_EQ(c.port, 8443);
    EXPECT_EQ(c.path, "/a%20b/c");
    EXPECT_EQ(c.percentEncodedQuery(), "x=1&y");
    EXPECT_EQ(c.fragment, "frag");

    UrlComponents relative = components("Library/media/a.movpkg");
    EXPECT_EQ(relative.scheme, std::nullopt);
    EXPECT_EQ(relative.host, std::nullopt);
    EXPECT_EQ(relative.path, "Library/media/a.movpkg");
    EXPECT_EQ(relative.percentEncodedQuery(), std::nullopt);

    EXPECT_EQ(components("http://[::1]:80/").host, "::1");
    EXPECT_EQ(components("file:///tmp/x").host, "");
    EXPECT_EQ(UrlComponents(*Url::parse("skd://zm-sample-1")).host, "zm-sample-1");

    for (const char* text :
         {"http://h/a b", "http://h/%zz", "://x", "http://[bad", "http://h:x/"}) {
        EXPECT_EQ(UrlComponents::parse(text), std::nullopt) << text;
    }
}

TEST(UrlComponentsString, RoundTripsWhatItParsedAndEncodesDecodedAuthorityParts) {
    for (const char* text :
         {"https://us%40er:p%3Aw@host.example:8443/a%20b/c?x=1&y#frag", "http://[::1]:8080/p?q",
          "file:///tmp/a%20b", "skd://zm-sample-1", "Library/media/a.movpkg", "?only=query",
          "http://h/?", "data:text/plain;base64,SGVsbG8=", "mailto:a@b.example"}) {
        EXPECT_EQ(components(text).string(), text);
        EXPECT_EQ(components(text).url()->absoluteString(), text);
    }
}

TEST(UrlComponentsString, RandomUrlsRoundTripAndItemsSurviveRewriting) {
    const std::string alphabet = "aB:/?#@.%2F=&+;[]1";
    std::mt19937 random(99);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = i % 2 ? "http://" : "";
        std::size_t length = random() % 14;
        for (std::size_t j = 0; j < length; ++j) {
            text += alphabet[random() % alphabet.size()];
        }
        auto c = UrlComponents::parse(text);
        if (!c) {
            continue;
        }
        ++parsed;
        // Only an empty port ("h:") is dropped on the way back.
        auto written = c->string();
        ASSERT_TRUE(written) << text;
        std::string expected = text;
        std::size_t start = text.starts_with("http://") ? 7 : text.starts_with("//") ? 2 : 0;
        if (start > 0) {
            auto end = std::min(expected.find_first_of("/?#", start), expected.size());
            if (end > start && expected[end - 1] == ':') {
                expected.erase(end - 1, 1);
            }
        }
        EXPECT_EQ(written, expected);
        EXPECT_EQ(UrlComponents::parse(*written)->string(), written);
        // Writing the decoded items back gives the same items.
        if (auto items = c->queryItems()) {
            c->setQueryItems(items);
            EXPECT_EQ(c->queryItems(), items) << text;
            EXPECT_TRUE(c->string()) << text;
        }
    }
    EXPECT_GT(parsed, 1000);

    UrlComponents c;
    c.scheme = "http";
    c.user = "a b@c";
    c.password = "x:y/z";
    c.host = "h st";
    c.port = 81;
    c.path = "/p";
    EXPECT_EQ(c.string(), "http://a%20b%40c:x:y%2Fz@h%20st:81/p");
    c.host = "::1";
    c.user.reset();
    c.password.reset();
    EXPECT_EQ(c.string(), "http://[::1]:81/p");
}

TEST(UrlComponentsString, PartsThatCannotFormAUrl) {
    auto made = [](std::optional<std::string> scheme, std::optional<std::string> host,
                   std::string path) {
        UrlComponents c;
        c.scheme = std::move(scheme);
        c.host = std::move(host);
        c.path = std::move(path);
        return c;
    };
    UrlComponents hostWithRelativePath = made("http", "h", "relative");
    EXPECT_EQ(hostWithRelativePath.string(), std::nullopt);
    EXPECT_EQ(hostWithRelativePath.url(), std::nullopt);
    EXPECT_EQ(made("http", std::nullopt, "//x").string(), std::nullopt);
    EXPECT_EQ(made("1x", std::nullopt, "").string(), std::nullopt);
    EXPECT_EQ(made(std::nullopt, std::nullopt, "a:b/c").string(), std::nullopt);

    UrlComponents c = components("http://h/p");
    c.setPercentEncodedQuery("a b");
    EXPECT_EQ(c.string(), std::nullopt);
    c.setPercentEncodedQuery("a=%zz");
    EXPECT_EQ(c.string(), std::nullopt);
    c = components("http://h/p");
    c.port = 70000;
    EXPECT_EQ(c.string(), std::nullopt);
}

TEST(UrlComponentsQuery, ReadsItemsDecoded) {
    EXPECT_EQ(components("http://h/p").queryItems(), std::nullopt);
    EXPECT_EQ(components("http://h/p?").queryItems(), Items{});
    auto items = components("http://h/p?a=1&b=x%20y+z&flag&empty=&c=d=e&%C5%BC=%26").queryItems();
    EXPECT_EQ(items, (Items{{"a", "1"},
                            {"b", "x y+z"},
                            {"flag", std::nullopt},
                            {"empty", ""},
                            {"c", "d=e"},
                            {"\xc5\xbc", "&"}}));
    EXPECT_EQ(components("http://h/p?a=1&&b").queryItems(),
              (Items{{"a", "1"}, {"", std::nullopt}, {"b", std::nullopt}}));
}

TEST(UrlComponentsQuery, WritesItemsAsQueryComponents) {
    UrlComponents c = components("http://h/p?old=1#f");
    c.setQueryItems(Items{{"events", "a,b;c&d=e+f g/h?i#j%k:@!$'()*~"}, {"flag", std::nullopt}});
    EXPECT_EQ(c.percentEncodedQuery(), "events=a,b;c%26d%3De%2Bf%20g/h?i%23j%25k:@!$'()*~&flag");
    EXPECT_EQ(c.string(), "http://h/p?events=a,b;c%26d%3De%2Bf%20g/h?i%23j%25k:@!$'()*~&flag#f");
    // Reading the items back gives exactly what was written.
    EXPECT_EQ(c.queryItems(),
              (Items{{"events", "a,b;c&d=e+f g/h?i#j%k:@!$'()*~"}, {"flag", std::nullopt}}));

    c.setQueryItems(Items{{"n\xc3\xa9", "\x01\xff"}});
    EXPECT_EQ(c.percentEncodedQuery(), "n%C3%A9=%01%FF");

    c.setQueryItems(Items{});
    EXPECT_EQ(c.string(), "http://h/p?#f");
    c.setQueryItems(std::nullopt);
    EXPECT_EQ(c.string(), "http://h/p#f");

    // Items appended after existing ones keep the existing encoding.
    UrlComponents licence = components("https://lic.example/ksm?token=a%2Bb&x");
    auto items = licence.queryItems().value_or(Items{});
    items.push_back({"persistent", "true"});
    licence.setQueryItems(items);
    EXPECT_EQ(licence.string(), "https://lic.example/ksm?token=a%2Bb&x&persistent=true");

    EXPECT_EQ(UrlComponents::encodeQueryComponent(""), "");
    EXPECT_EQ(UrlComponents::encodeQueryComponent("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(UrlComponents::encodeQueryComponent("[]\"<>\\^`{|}"),
              "%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D");
    EXPECT_EQ(UrlComponents::percentDecode("%41%2b%2B+%"), "A+++%");
    EXPECT_EQ(UrlComponents::percentDecode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace zarvo
