#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zarvo/platform/Url.h"

namespace zarvo {
namespace {

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Url::fileUrl("/"));
}

TEST(UrlParse, AbsoluteHttpUrlExposesEveryPart) {
    Url u = url("HTTPS://user:pa%20ss@Media.example:8080/p/a%20b/a.m3u8?x=1&y=%2F#frag");
    EXPECT_TRUE(u.isAbsolute());
    EXPECT_FALSE(u.isFileUrl());
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_EQ(u.host(), "Media.example");
    EXPECT_EQ(u.port(), 8080);
    EXPECT_EQ(u.user(), "user");
    EXPECT_EQ(u.password(), "pa ss");
    EXPECT_EQ(u.path(), "/p/a%20b/a.m3u8");
    EXPECT_EQ(u.decodedPath(), "/p/a b/a.m3u8");
    EXPECT_EQ(u.query(), "x=1&y=%2F");
    EXPECT_EQ(u.fragment(), "frag");
    EXPECT_EQ(u.pathComponents(), (std::vector<std::string>{"/", "p", "a b", "a.m3u8"}));
    EXPECT_EQ(u.lastPathComponent(), "a.m3u8");
    EXPECT_EQ(u.pathExtension(), "m3u8");
    EXPECT_EQ(u.absoluteString(),
              "HTTPS://user:pa%20ss@Media.example:8080/p/a%20b/a.m3u8?x=1&y=%2F#frag");
}

TEST(UrlParse, OtherSchemesAuthoritiesAndRelativeReferences) {
    Url file = url("file:///tmp/a%20b");
    EXPECT_TRUE(file.isFileUrl());
    EXPECT_EQ(file.host(), std::nullopt);
    EXPECT_EQ(file.decodedPath(), "/tmp/a b");

    Url key = url("skd://zm-sample-1");
    EXPECT_EQ(key.scheme(), "skd");
    EXPECT_EQ(key.host(), "zm-sample-1");
    EXPECT_EQ(key.path(), "");
    EXPECT_EQ(key.port(), std::nullopt);

    Url data = url("data:text/plain;base64,SGVsbG8=");
    EXPECT_EQ(data.scheme(), "data");
    EXPECT_EQ(data.host(), std::nullopt);
    EXPECT_EQ(data.path(), "text/plain;base64,SGVsbG8=");

    Url ipv6 = url("http://[::1]:9000/a");
    EXPECT_EQ(ipv6.host(), "::1");
    EXPECT_EQ(ipv6.port(), 9000);

    Url emptyPort = url("http://h:/a");
    EXPECT_EQ(emptyPort.host(), "h");
    EXPECT_EQ(emptyPort.port(), std::nullopt);
    EXPECT_EQ(url("http://h/a").user(), std::nullopt);
    EXPECT_EQ(url("http://u@h/a").password(), std::nullopt);

    Url library = url("Library/media/a.movpkg");
    EXPECT_FALSE(library.isAbsolute());
    EXPECT_EQ(library.scheme(), "");
    EXPECT_EQ(library.host(), std::nullopt);
    EXPECT_EQ(library.path(), "Library/media/a.movpkg");
    EXPECT_EQ(library.pathComponents(), (std::vector<std::string>{"Library", "media", "a.movpkg"}));
    EXPECT_EQ(library.pathExtension(), "movpkg");

    EXPECT_EQ(url("../b.m3u8").path(), "../b.m3u8");
    Url queryOnly = url("?q");
    EXPECT_EQ(queryOnly.path(), "");
    EXPECT_EQ(queryOnly.query(), "q");
    Url networkPath = url("//host/p");
    EXPECT_FALSE(networkPath.isAbsolute());
    EXPECT_EQ(networkPath.host(), "host");
    EXPECT_EQ(networkPath.path(), "/p");
    EXPECT_EQ(url("a/b:c").path(), "a/b:c");
}

TEST(UrlParse, RejectsNonReferencesAndReadsExtensionsAndLastComponents) {
    for (const char* text :
         {"http://h/a b",         " http://h/",    "http://h/\x01",  "http://h/\n",
          "http://h/%zz",         "http://h/%4",   "http://h/%",     "http://h:80x/",
          "http://h:99999/",      "http://h:-1/",  "://x",           ":x",
          "1http://h/",           "ht tp://h/",    "a b:c",          "http://[bad",
          "http://[::1",          "http://[zz]/",  "http://[::1]x/", "http://a@b@c/",
          "http://h/p#a#b",       "http://h/<>",   "http://h/\"q\"", "http://h/a{b}",
          "http://h/caf\xc3\xa9", "http://h/a\\b", "http://h/[x]",   ""}) {
        EXPECT_EQ(Url::parse(text), std::nullopt) << "accepted: " << text;
    }

    EXPECT_EQ(url("http://h/a/b/").lastPathComponent(), "b");
    EXPECT_EQ(url("http://h/").lastPathComponent(), "/");
    EXPECT_EQ(url("http://h").lastPathComponent(), "");
    EXPECT_EQ(url("http://h/a/.hidden").pathExtension(), "");
    EXPECT_EQ(url("http://h/a/name.").pathExtension(), "");
    EXPECT_EQ(url("http://h/a/x.tar.gz").pathExtension(), "gz");
    EXPECT_EQ(url("http://h/a.d/file").pathExtension(), "");
    EXPECT_EQ(url("http://h//a//b").pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(url("file:///tmp/dir/").decodedPath(), "/tmp/dir");
    EXPECT_EQ(url("file:///").decodedPath(), "/");
}

// RFC 3986 section 5.4: the reference, and what it resolves to against the base.
class UrlResolution : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(UrlResolution, ResolvesAgainstTheRfcBase) {
    Url base = url("http://a/b/c/d;p?q");
    auto [reference, expected] = GetParam();
    auto resolved = Url::parse(reference, base);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    if (*reference != '\0') {
        EXPECT_EQ(url(reference).resolvedAgainst(base).absoluteString(), expected) << reference;
    }
}

INSTANTIATE_TEST_SUITE_P(
    NormalExamples, UrlResolution,
    testing::Values(std::pair{"g:h", "g:h"}, std::pair{"g", "http://a/b/c/g"},
                    std::pair{"./g", "http://a/b/c/g"}, std::pair{"g/", "http://a/b/c/g/"},
                    std::pair{"/g", "http://a/g"}, std::pair{"//g", "http://g"},
                    std::pair{"?y", "http://a/b/c/d;p?y"}, std::pair{"g?y", "http://a/b/c/g?y"},
                    std::pair{"#s", "http://a/b/c/d;p?q#s"}, std::pair{"g#s", "http://a/b/c/g#s"},
                    std::pair{"g?y#s", "http://a/b/c/g?y#s"}, std::pair{";x", "http://a/b/c/;x"},
                    std::pair{"g;x", "http://a/b/c/g;x"},
                    std::pair{"g;x?y#s", "http://a/b/c/g;x?y#s"},
                    std::pair{"", "http://a/b/c/d;p?q"}, std::pair{".", "http://a/b/c/"},
                    std::pair{"./", "http://a/b/c/"}, std::pair{"..", "http://a/b/"},
                    std::pair{"../", "http://a/b/"}, std::pair{"../g", "http://a/b/g"},
                    std::pair{"../..", "http://a/"}, std::pair{"../../", "http://a/"},
                    std::pair{"../../g", "http://a/g"}));

INSTANTIATE_TEST_SUITE_P(
    AbnormalExamples, UrlResolution,
    testing::Values(std::pair{"../../../g", "http://a/g"}, std::pair{"../../../../g", "http://a/g"},
                    std::pair{"/./g", "http://a/g"}, std::pair{"/../g", "http://a/g"},
                    std::pair{"g.", "http://a/b/c/g."}, std::pair{".g", "http://a/b/c/.g"},
                    std::pair{"g..", "http://a/b/c/g.."}, std::pair{"..g", "http://a/b/c/..g"},
                    std::pair{"./../g", "http://a/b/g"}, std::pair{"./g/.", "http://a/b/c/g/"},
                    std::pair{"g/./h", "http://a/b/c/g/h"}, std::pair{"g/../h", "http://a/b/c/h"},
                    std::pair{"g;x=1/./y", "http://a/b/c/g;x=1/y"},
                    std::pair{"g;x=1/../y", "http://a/b/c/y"},
                    std::pair{"g?y/./x", "http://a/b/c/g?y/./x"},
                    std::pair{"g?y/../x", "http://a/b/c/g?y/../x"},
                    std::pair{"g#s/./x", "http://a/b/c/g#s/./x"},
                    std::pair{"g#s/../x", "http://a/b/c/g#s/../x"}, std::pair{"http:g", "http:g"}));

TEST(UrlResolve, PlaylistStyleReferences) {
    Url master = url("https://cdn.example/v/master.m3u8?token=abc");
    EXPECT_EQ(Url::parse("../seg/1.ts?x=1", master)->absoluteString(),
              "https://cdn.example/seg/1.ts?x=1");
    EXPECT_EQ(Url::parse("skd://key-1", master)->absoluteString(), "skd://key-1");
    EXPECT_EQ(Url::parse("a", url("http://h"))->absoluteString(), "http://h/a");
    EXPECT_EQ(Url::parse("a b", master), std::nullopt);
    // A resolved URL always reads back as the same URL.
    Url odd = *Url::parse("..//x", url("s:/a/b"));
    EXPECT_EQ(odd.host(), std::nullopt);
    EXPECT_EQ(odd.absoluteString(), "s:/.//x");
    EXPECT_EQ(url(odd.absoluteString()), odd);
}

// Random references built from URL characters: whatever parses must resolve to a URL that
// parses again and, against an absolute base, stays the same when resolved once more.
TEST(UrlResolve, ResolvedRandomReferencesAreStable) {
    const std::string alphabet = "ab:/?#@.%2F[]1";
    const std::vector<Url> bases = {url("http://a/b/c/d;p?q"), url("s:/x/y"), url("s:x"),
                                    url("file:///"), url("rel/ative")};
    std::mt19937 random(1234);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        std::size_t length = random() % 12;
        for (std::size_t j = 0; j < length; ++j) {
            text += alphabet[random() % alphabet.size()];
        }
        auto reference = Url::parse(text);
        if (!reference) {
            continue;
        }
        ++parsed;
        for (const Url& base : bases) {
            Url resolved = reference->resolvedAgainst(base);
            auto reparsed = Url::parse(resolved.absoluteString());
            ASSERT_TRUE(reparsed) << text << " against " << base.absoluteString() << " gave "
                                  << resolved.absoluteString();
            EXPECT_EQ(reparsed->host(), resolved.host()) << resolved.absoluteString();
            if (base.isAbsolute()) {
                EXPECT_EQ(resolved.resolvedAgainst(base), resolved)
                    << text << " against " << base.absoluteString();
            }
        }
    }
    EXPECT_GT(parsed, 1000);
}

TEST(UrlFile, FileUrlsEncodeAndDecodeThePath) {
    Url file = Url::fileUrl("/tmp/my dir/a%b?#.ts");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20dir/a%25b%3F%23.ts");
    EXPECT_TRUE(file.isFileUrl());
    EXPECT_EQ(file.decodedPath(), "/tmp/my dir/a%b?#.ts");
    EXPECT_EQ(file.lastPathComponent(), "a%b?#.ts");

    EXPECT_EQ(Url::fileUrl("/home/u", true).absoluteString(), "file:///home/u/");
    EXPECT_EQ(Url::fileUrl("/home/u/", true).absoluteString(), "file:///home/u/");
    EXPECT_EQ(Url::fileUrl("/home/\xc5\xbc").absoluteString(), "file:///home/%C5%BC");
    EXPECT_EQ(Url::fileUrl("/home/\xc5\xbc").decodedPath(), "/home/\xc5\xbc");

    Url home = Url::fileUrl("/home/user one", true);
    Url package = home.appendingPathComponent("Library/media/a b.movpkg");
    EXPECT_EQ(package.absoluteString(), "file:///home/user%20one/Library/media/a%20b.movpkg");
    EXPECT_EQ(package.decodedPath(), "/home/user one/Library/media/a b.movpkg");
    EXPECT_EQ(package.deletingLastPathComponent().decodedPath(), "/home/user one/Library/media");
    // Equality and order follow the text.
    EXPECT_EQ(url("http://h/a"), url("http://h/a"));
    EXPECT_NE(url("http://h/a"), url("http://H/a"));
    EXPECT_LT(url("http://h/a"), url("http://h/b"));
    Url relative = Url::fileUrl("some/file");
    EXPECT_TRUE(relative.decodedPath().starts_with("/"));
    EXPECT_TRUE(relative.decodedPath().ends_with("/some/file"));
}

TEST(UrlPathEditing, DeletingAndAppendingPathComponents) {
    for (auto [in, out] : {std::pair{"http://h/a/b.m3u8?q#f", "http://h/a/?q#f"},
                           {"http://h/a/", "http://h/"},
                           {"http://h/a", "http://h/"},
                           {"http://h/", "http://h/"},
                           {"http://h", "http://h/"},
                           {"a/b", "a/"},
                           {"a", "./"},
                           {"../", "../../"},
                           {"file:///tmp/x/y/", "file:///tmp/x/"}}) {
        EXPECT_EQ(url(in).deletingLastPathComponent().absoluteString(), out) << in;
    }

    // The query and fragment stay after the new path; characters that cannot stand in a path
    // are encoded; "/" separates segments.
    for (auto [base, part, out] :
         {std::tuple{"http://h/a", "b.m3u8", "http://h/a/b.m3u8"},
          {"http://h/a/", "b", "http://h/a/b"},
          {"http://h", "b", "http://h/b"},
          {"http://h/a/", "/b", "http://h/a/b"},
          {"https://t.example/track?k=v#f", "init.gif", "https://t.example/track/init.gif?k=v#f"},
          {"http://h/", "my file?#%.ts", "http://h/my%20file%3F%23%25.ts"},
          {"http://h/", "x/y", "http://h/x/y"},
          {"http://h/a", "", "http://h/a"},
          {"a", "b", "a/b"}}) {
        EXPECT_EQ(url(base).appendingPathComponent(part).absoluteString(), out) << base << part;
    }
    EXPECT_EQ(url("http://h/a").appendingPathComponent("d", true).absoluteString(),
              "http://h/a/d/");
    EXPECT_EQ(url("http://h/a/b.m3u8?t=1")
                  .deletingLastPathComponent()
                  .appendingPathComponent("v/i.m3u8")
                  .absoluteString(),
              "http://h/a/v/i.m3u8?t=1");
    // A bare relative reference must not turn into one with a scheme or an authority.
    Url colon = url("?q").appendingPathComponent("c:d");
    EXPECT_FALSE(colon.isAbsolute());
    EXPECT_EQ(colon.lastPathComponent(), "c:d");
    EXPECT_EQ(colon.query(), "q");
}

}  // namespace
}  // namespace zarvo
