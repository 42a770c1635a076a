#include <gtest/gtest.h>

#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/parsers/Mountinfo.h"

using namespace kz::platform::linux_backend;
using namespace kz::platform::linux_backend::parsers;

namespace {

TEST(MountinfoParser, ParsesFieldsAroundTheOptionalOnes) {
    auto e = parseMountinfoLine("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->mountId, 36u);
    EXPECT_EQ(e->parentId, 35u);
    EXPECT_EQ(e->major, 98u);
    EXPECT_EQ(e->minor, 0u);
    EXPECT_EQ(e->root, "/mnt1");
    EXPECT_EQ(e->mountPoint, "/mnt2");
    EXPECT_EQ(e->fsType, "ext3");
    EXPECT_EQ(e->source, "/dev/root");
    EXPECT_EQ(e->superOptions, "rw,errors=continue");

    // No optional field, and no super options at all.
    auto bare = parseMountinfoLine("1 0 8:1 / / rw - ext4 /dev/sda1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->fsType, "ext4");
    EXPECT_EQ(bare->source, "/dev/sda1");
}

// An overlay's layers come from its super options: the kernel escapes ',' and ':' inside a path
// as octal, "::" goes before data-only layers, the new mount API's "lowerdir+" and "datadir+"
// name one layer each; options that are no layer are passed over.
TEST(MountinfoParser, OverlayLayersAreReadFromTheSuperOptions) {
    auto e = parseMountinfoLine(
        R"(40 1 0:60 / /merged rw - overlay overlay rw,lowerdir=/l/a\072b:/l/c::/data,upperdir=/u\054v,workdir=/w,redirect_dir=on,lowerdir+=/l/d,datadir+=/dd,xino=off)");
    ASSERT_TRUE(e);
    EXPECT_EQ(overlayLayers(*e), (std::vector<std::string>{"/l/a:b", "/l/c", "/data", "/u,v", "/w", "/l/d", "/dd"}));
    e->fsType = "ext4";
    EXPECT_TRUE(overlayLayers(*e).empty());
}

TEST(MountinfoParser, DecodesEscapes) {
    auto e = parseMountinfoLine(R"(1 0 0:5 /a\134b /mnt/my\040disk\011x\012y rw - cifs //nas/share\040x rw)");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->root, "/a\\b");
    EXPECT_EQ(e->mountPoint, "/mnt/my disk\tx\ny");
    EXPECT_EQ(e->source, "//nas/share x");

    struct Case {
        const char* field;
        std::optional<std::string> decoded;
    } cases[] = {
        {"plain", "plain"},
        {R"(\101)", "A"},
        {R"(trail\04)", R"(trail\04)"},   // too short: kept as it is
        {R"(\0x1)", R"(\0x1)"},           // not octal
        {R"(\\)", R"(\\)"},
        {R"(a\000b)", std::nullopt},      // NUL can't be in a path
        {R"(\777)", std::nullopt},        // beyond a byte
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeMountinfoField(c.field), c.decoded) << c.field;
}

TEST(MountinfoParser, MalformedLinesAreAbsent) {
    const char* lines[] = {
        "",
        "garbage",
        "1 0 8:1 / / rw",                          // no separator
        "1 0 8:1 / / rw - ",                       // no type
        "1 0 8:1 / / rw master:1",                 // optional fields run off the end
        "x 0 8:1 / / rw - ext4 /dev/sda1 rw",       // id not a number
        "1 0 81 / / rw - ext4 /dev/sda1 rw",        // device without colon
        "1 0 8:-1 / / rw - ext4 /dev/sda1 rw",
        "1 0 8:1 / relative rw - ext4 /dev/sda1 rw",  // mount point not absolute
        "1 0 8:1 / /a\\000 rw - ext4 /dev/sda1 rw",
        "99999999999999999999999 0 8:1 / / rw - ext4 x rw",
    };
    for (const char* line : lines) EXPECT_FALSE(parseMountinfoLine(line)) << line;
}

TEST(MountinfoParser, TableSkipsBadLinesAndFindsTheTopMount) {
    const std::string table =
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "broken line\n"
        "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
        "3 2 8:3 / /data rw - xfs /dev/sda3 rw\n"
        "4 1 8:4 / /data\\040x rw - ext4 /dev/sda4 rw";  // no final line feed
    auto all = parseMountinfo(table);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].mountPoint, "/data x");
    auto top = findMountinfoEntry(table, "/data");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->fsType, "xfs");
    EXPECT_EQ(findMountinfoEntry(table, "/data x")->minor, 4u);
    EXPECT_FALSE(findMountinfoEntry(table, "/none"));
    // A malformed entry on top (here its device) leaves what is mounted there unknown: not the
    // mount it covers.
    EXPECT_FALSE(findMountinfoEntry(table + "\n5 1 8-5 / /data rw - ext4 /dev/sda5 rw", "/data"));
    EXPECT_FALSE(findMountinfoEntry(table + "\n5 1 8:5 / /data rw ext4 /dev/sda5 rw", "/data"));  // no separator
    EXPECT_EQ(findMountinfoEntry(table + "\n5 1 8-5 / /other rw - ext4 /dev/sda5 rw", "/data")->fsType, "xfs");
    EXPECT_EQ(findMountinfoEntryById(table, 3)->mountPoint, "/data");
    EXPECT_EQ(findMountinfoEntryById(table, 4)->mountPoint, "/data x");  // the last line, unterminated
    EXPECT_FALSE(findMountinfoEntryById(table, 5));
    EXPECT_FALSE(findMountinfoEntryById("7 1 8:1 / relative rw - ext4 x rw", 7));  // malformed: not found
    EXPECT_TRUE(parseMountinfo("").empty());
    EXPECT_TRUE(parseMountinfo("\n\n\n").empty());
}

TEST(MountinfoParser, LabelAndPercentEncodings) {
    EXPECT_EQ(decodeUdevLabel(R"(My\x20Disk)"), "My Disk");
    EXPECT_EQ(decodeUdevLabel(R"(caf\xc3\xa9)"), "caf\xC3\xA9");
    EXPECT_EQ(decodeUdevLabel(R"(odd\x2)"), R"(odd\x2)");
    EXPECT_EQ(decodeUdevLabel(R"(a\x2fb)"), std::nullopt);
    EXPECT_EQ(decodeUdevLabel(R"(a\x00b)"), std::nullopt);

    EXPECT_EQ(percentEncodePath("/mnt/my disk/100%\\"), "/mnt/my%20disk/100%25%5C");
    EXPECT_EQ(percentEncodePath("/caf\xC3\xA9"), "/caf%C3%A9");
    EXPECT_EQ(percentDecode("/mnt/my%20disk/100%25"), "/mnt/my disk/100%");
    EXPECT_EQ(percentDecode("%e2%82%ac"), "\xE2\x82\xAC");
    EXPECT_EQ(percentDecode("%2"), std::nullopt);
    EXPECT_EQ(percentDecode("%zz"), std::nullopt);
    EXPECT_EQ(percentDecode("a%00"), std::nullopt);
    EXPECT_EQ(percentEncodePath("/home/~a/-._"), "/home/~a/-._");  // unreserved: kept as it is
    EXPECT_EQ(percentDecode("/home/%7Ea/~b"), "/home/~a/~b");
    for (std::string path : {"/", "/a b", "/\t\n%#?", "/caf\xC3\xA9", "/~", "/home/~user/%7E"})
        EXPECT_EQ(percentDecode(percentEncodePath(path)), path);
}

}  // namespace
