// The network text parsers against samples as real systems write them, ugly ones included.
#include <gtest/gtest.h>

#include <linux/if.h>

#include "platform/linux/parsers/NetSysfs.h"
#include "platform/linux/parsers/ResolvConf.h"
#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/UsbIds.h"

namespace p = kz::platform::linux_backend::parsers;
using Strings = std::vector<std::string>;

// Each row's outcome is what glibc's res_ninit makes of the file (ResolvConfGlibcLiveTest asks
// it on this machine).
TEST(ResolvConfParser, ReadsWhatGlibcWould) {
    struct Case {
        const char* name;
        // A std::string rather than a C string because one row carries a NUL byte: its literal is
        // passed with its length, 42, where a C-string conversion would stop after the 19 bytes
        // before the NUL. Two addresses are built to size as well: "fe80::1%" is 8 bytes, so 119
        // more make 127, which is taken, and 120 more make 128, which is not.
        std::string text;
        Strings nameservers;
        // Holds a value only when the last domain or search line with an argument is a domain
        // line. "domain lan" after a search line gives "lan" here and {"lan"} in search, while a
        // search line after a domain line empties this field and replaces the list.
        std::optional<std::string> domain;
        Strings search;
    } cases[] = {
        {"empty: the local host", "", {"127.0.0.1"}, std::nullopt, {}},
        {"only comments", "# Generated\n; nothing here\n", {"127.0.0.1"}, std::nullopt, {}},
        {"systemd stub",
         "# This is /run/systemd/resolve/stub-resolv.conf managed by man:systemd-resolved(8).\n"
         "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n",
         {"127.0.0.53"}, std::nullopt, {"."}},
        {"IPv6 with zone and extra tokens",
         "nameserver fe80::1%eth0 extra tokens\nnameserver 2001:db8::53\nnameserver\tfe80::2%3\n",
         {"fe80::1%eth0", "2001:db8::53", "fe80::2%3"}, std::nullopt, {}},
        {"invalid addresses skipped, an empty zone is none",
         "nameserver 300.1.1.1\nnameserver dns.example\nnameserver fe80::1%\nnameserver 10.0.0.1\n"
         "nameserver\nnameserver10.0.0.9\nnameserver [2001:db8::2]\n",
         {"fe80::1", "10.0.0.1"}, std::nullopt, {}},
        {"'#' and ';' inside a word are part of it",
         "nameserver 10.0.0.1#53\nnameserver 10.0.0.2;x\nnameserver 10.0.0.3 # home\n", {"10.0.0.3"}, std::nullopt, {}},
        {"comments and an indented keyword",
         "#nameserver 10.0.0.1\n;nameserver 10.0.0.2\n nameserver 10.0.0.3\nnameserver 10.0.0.4\n",
         {"10.0.0.4"}, std::nullopt, {}},
        {"inet_aton forms, written as dotted quads",
         "nameserver 127.1\nnameserver 10.1.2\nnameserver 1.2.3.04\n", {"127.0.0.1", "10.1.0.2", "1.2.3.4"},
         std::nullopt, {}},
        {"the first three usable servers",
         "nameserver bad\nnameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n",
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, std::nullopt, {}},
        {"search after domain replaces both",
         "domain corp.example\nsearch a.example b.example ; old\n", {"127.0.0.1"}, std::nullopt,
         {"a.example", "b.example", ";", "old"}},
        {"domain after search replaces it", "search a.example\ndomain lan\n", {"127.0.0.1"}, "lan", {"lan"}},
        {"empty search and domain lines are ignored", "search a.example\nsearch\ndomain\n", {"127.0.0.1"},
         std::nullopt, {"a.example"}},
        {"CRLF: the CR stays in the last word", "nameserver 10.0.0.1\r\nsearch lan\r\nnameserver 10.0.0.2",
         {"10.0.0.2"}, std::nullopt, {"lan\r"}},
        {"CRLF after a zone: kept in it", "nameserver fe80::1%eth0\r\nnameserver 2001:db8::1\r\n",
         {"fe80::1%eth0\r"}, std::nullopt, {}},
        {"only spaces and tabs separate", "nameserver 10.0.0.1\fx\nsearch a.example\fb.example\tc.example\n",
         {"127.0.0.1"}, std::nullopt, {"a.example\fb.example", "c.example"}},
        {"a NUL byte ends its line", std::string("nameserver 10.0.0.1\0x\nnameserver 10.0.0.2\n", 42),
         {"10.0.0.1", "10.0.0.2"}, std::nullopt, {}},
        // 127 bytes is the longest address taken: a zone makes an IPv6 one that long.
        {"an address at and past the 127-byte limit",
         "nameserver fe80::1%" + std::string(119, 'z') + "\nnameserver fe80::2%" + std::string(120, 'z') + "\n",
         {"fe80::1%" + std::string(119, 'z')}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto config = p::parseResolvConf(c.text);
        EXPECT_EQ(config.nameservers, c.nameservers) << c.name;
        EXPECT_EQ(config.domain, c.domain) << c.name;
        EXPECT_EQ(config.search, c.search) << c.name;
    }
}

// Unlike parseResolvConf, this parser puts in no local host when servers are missing: empty text
// gives two empty lists.
TEST(ResolvConfParser, ReadsSystemdResolvedLinkFiles) {
    struct Case {
        const char* name;
        const char* text;
        Strings servers;
        // In systemd-resolved a leading '~' marks a domain used only for routing queries, not a
        // search suffix, so "lan ~corp" leaves just lan.
        Strings domains;
    } cases[] = {
        {"current format",
         "# This is private data. Do not parse.\nLLMNR=yes\nMDNS=no\nDNS=192.168.1.1 [fe80::1%2]:53 "
         "1.1.1.1#cloudflare-dns.com 9.9.9.9:853 2001:db8::1\nDOMAINS=lan ~corp\n",
         {"192.168.1.1", "fe80::1%2", "1.1.1.1", "9.9.9.9", "2001:db8::1"},
         {"lan"}},
        {"older SERVERS key", "SERVERS=10.0.0.1\n", {"10.0.0.1"}, {}},
        {"garbage entries skipped", "DNS=[broken 10.0.0.1 not-an-address\nDOMAINS=\n", {"10.0.0.1"}, {}},
        {"nothing", "", {}, {}},
    };
    for (const auto& c : cases) {
        const auto dns = p::parseResolvedLinkDns(c.text);
        EXPECT_EQ(dns.servers, c.servers) << c.name;
        EXPECT_EQ(dns.domains, c.domains) << c.name;
    }
}

TEST(UsbIdsParser, NamesVendorsAndProductsButNotTheClassSections) {
    // Tabs give the level: none for a vendor, one for a product of the vendor above, two for an
    // interface line. The malformed lines stand where a parser that merely skipped them would file
    // the following lines under the wrong vendor.
    const auto ids = p::parseUsbIds(
        "#\n#\tList of USB ID's\n#\n"
        "0bda  Realtek Semiconductor Corp.\n"
        "\t8153  RTL8153 Gigabit Ethernet Adapter\n"
        "\t\t00  an interface line\n"
        "\t815x  malformed product\n"
        "1d6b  Linux Foundation  \r\n"
        "\t0002  2.0 root hub\n"
        "zzzz  not a vendor\n"
        "\t0003  orphan under a malformed vendor\n"
        "C 02  Communications\n"
        "\t06  Ethernet Networking\n"
        "\t0002  must not attach to the last vendor\n"
        "0bda  duplicate vendor line\n");
    // The first line for an id wins, so the second 0bda line at the end does not replace this
    // name.
    EXPECT_EQ(ids.vendor(0x0bda), "Realtek Semiconductor Corp.");
    EXPECT_EQ(ids.product(0x0bda, 0x8153), "RTL8153 Gigabit Ethernet Adapter");
    EXPECT_EQ(ids.vendor(0x1d6b), "Linux Foundation");
    // The class section has a "0002" line too, which must not overwrite this product of the last
    // well-formed vendor before it.
    EXPECT_EQ(ids.product(0x1d6b, 0x0002), "2.0 root hub");
    // The malformed "zzzz" line still ends the section of 1d6b, so the product below it belongs to
    // no vendor.
    EXPECT_EQ(ids.product(0x1d6b, 0x0003), std::nullopt);
    EXPECT_EQ(ids.product(0x1d6b, 0x0006), std::nullopt);
    EXPECT_EQ(ids.product(0x0bda, 0x0002), std::nullopt);
    EXPECT_EQ(ids.vendor(0xffff), std::nullopt);
    EXPECT_EQ(p::parseUsbIds("").size(), 0u);
}

TEST(NetSysfsParsers, ValuesAsTheKernelPrintsThem) {
    using Speed = std::optional<std::uint64_t>;
    // The values 65535 and 4294967295, all ones in 16 and 32 bits, are refused like -1. This is
    // not a ceiling at 65535, since 400000 passes. 99999999999 would fit the 64-bit result, so its
    // refusal is a rule of the parser and not an overflow of the return type.
    const std::pair<const char*, Speed> speeds[] = {
        {"1000\n", 1000},        {"10\n", 10},     {"400000\n", 400000}, {"-1\n", std::nullopt},
        {"4294967295\n", std::nullopt}, {"65535\n", std::nullopt}, {"0\n", std::nullopt},
        {"99999999999\n", std::nullopt}, {"fast\n", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, speed] : speeds) EXPECT_EQ(p::parseLinkSpeedMbps(text), speed) << text;

    EXPECT_EQ(p::parseDuplex("full\n"), p::Duplex::full);
    EXPECT_EQ(p::parseDuplex("half\n"), p::Duplex::half);
    EXPECT_EQ(p::parseDuplex("unknown\n"), std::nullopt);

    EXPECT_EQ(p::parseOperState("up\n"), IF_OPER_UP);
    EXPECT_EQ(p::parseOperState("lowerlayerdown\n"), IF_OPER_LOWERLAYERDOWN);
    // "unknown" is a state of its own with a value, unlike a word the parser does not recognise,
    // which gives nullopt. Matching is case-sensitive, as the next check shows.
    EXPECT_EQ(p::parseOperState("unknown\n"), IF_OPER_UNKNOWN);
    EXPECT_EQ(p::parseOperState("UP\n"), std::nullopt);

    EXPECT_EQ(p::parseCarrier("1\n"), true);
    // An empty optional does not compare equal to false, so this tells a carrier that is down from
    // text that cannot be read, such as "2".
    EXPECT_EQ(p::parseCarrier("0\n"), false);
    EXPECT_EQ(p::parseCarrier("2\n"), std::nullopt);

    // The 0x prefix is optional and fewer than four digits are enough, but the value must fit 16
    // bits: 0x10000 is one too many. A prefix without digits is no id, and one bad character
    // refuses the whole text.
    const std::pair<const char*, std::optional<std::uint16_t>> ids[] = {
        {"0x8086\n", 0x8086}, {"0bda\n", 0x0bda}, {"0x1\n", 1},  {"0x10000\n", std::nullopt},
        {"0x\n", std::nullopt}, {"80g6\n", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, id] : ids) EXPECT_EQ(p::parseHexId(text), id) << text;

    const std::pair<const char*, std::optional<p::UsbPort>> ports[] = {
        {"fixed\n", p::UsbPort::fixed}, {"removable\n", p::UsbPort::removable},
        {"unknown\n", p::UsbPort::unknown}, {"Fixed\n", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, port] : ports) EXPECT_EQ(p::parseUsbPort(text), port) << text;

    using Bytes = std::optional<std::string>;
    // The result is raw bytes, not text. The expected strings need an explicit length because the
    // first one starts with a zero byte and would otherwise come out empty. An empty line is a
    // valid address of no bytes, distinct from nullopt, which is for text that is not pairs of two
    // digits with single colons between them.
    const std::pair<const char*, Bytes> addresses[] = {
        {"00:e0:4c:68:00:01\n", std::string("\x00\xe0\x4c\x68\x00\x01", 6)},
        {"0A:1b:2C:3d\n", std::string("\x0a\x1b\x2c\x3d", 4)},  // an IPv4 tunnel's 4 bytes
        {"\n", std::string()},  // no address (tun)
        {"00:e0:4c:68:00:\n", std::nullopt}, {"00:e0:4c:68:00:1\n", std::nullopt}, {"00e0:4c\n", std::nullopt},
        {"00-e0-4c-68-00-01\n", std::nullopt}, {"0g:00\n", std::nullopt}, {":00\n", std::nullopt},
    };
    for (const auto& [text, bytes] : addresses) EXPECT_EQ(p::parseHardwareAddress(text), bytes) << text;
}

// The one hex-digit reader every parser uses, over every byte: digits of both cases and nothing else.
TEST(ScanHelpers, HexDigitReadsBothCasesAndRefusesEveryOtherByte) {
    const std::string_view digits = "0123456789abcdef", upper = "ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        // Where char is signed, bytes from 128 up become negative here, so the loop also covers
        // negative arguments.
        const char c = static_cast<char>(byte);
        int expected = -1;
        // A string_view leaves out the literal's terminator, so byte 0 is not found and stays at
        // -1. For 'c' the index 12 is already the digit's value; 'C' is at index 2 of upper and
        // gets 10 added.
        if (auto at = digits.find(c); at != std::string_view::npos) expected = static_cast<int>(at);
        if (auto at = upper.find(c); at != std::string_view::npos) expected = 10 + static_cast<int>(at);
        EXPECT_EQ(p::hexDigit(c), expected) << byte;
    }
}
