/*
 * Runs rtnetlink dumps of links, addresses and routes, and single route lookups, over one
 * long-lived socket. Each request gets a fresh sequence number by which its answers are told from
 * leftovers of earlier ones. Most dumps are first gathered whole in a growing buffer and then
 * converted by a DumpReader, while counter dumps are converted datagram by datagram in a fixed
 * buffer. dump() repeats interrupted attempts, and failed ones drain the socket before returning.
 * The buffers, the sequence number and the strict flag are shared by the calls, so these must not
 * overlap on one object.
 */
#include "platform/linux/network/NetlinkDump.h"

#include <netlink/msg.h>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/network/NetlinkMessages.h"

namespace kz::platform::linux_backend::net {
namespace {

// The kernel's dump datagrams are at most 32 KiB; twice that leaves room without a peek.
constexpr std::size_t kBufferBytes = 64 * 1024;

// A dump request: the family header (AF_UNSPEC: every family) and, for links without
// statistics, the extended-info mask that leaves them out.
struct Request {
    nlmsghdr header;
    union {
        ifinfomsg link;
        ifaddrmsg address;
        rtmsg route;
    } family;
    // Room for the mask attribute of a link request. buildRequest finds the place by computed
    // offset, and it falls here because ifinfomsg, at 16 bytes, is the largest member of the
    // union.
    rtattr maskAttribute;
    std::uint32_t mask;
};

// Returns the number of bytes to send, which depends on the type: 16 + 8 = 24 for addresses, 16 +
// 12 = 28 for routes, 16 + 16 = 32 for links, and 40 for links with the 8-byte mask attribute. A
// family and index of 0 ask for everything.
std::size_t buildRequest(Request& request, int type, LinkDetail links, std::uint32_t sequence, std::uint8_t family,
                         std::int32_t index) {
    std::memset(&request, 0, sizeof request);
    if (type == RTM_GETADDR) {  // the only filter a strict kernel takes for addresses: the link
        request.family.address.ifa_family = family;
        request.family.address.ifa_index = static_cast<std::uint32_t>(index);
    }
    std::size_t familyLength = type == RTM_GETLINK ? sizeof(ifinfomsg) : type == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(rtmsg);
    std::size_t length = NLMSG_LENGTH(familyLength);
    if (type == RTM_GETLINK && links == LinkDetail::withoutStatistics) {
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(length));
        attribute->rta_type = IFLA_EXT_MASK;
        attribute->rta_len = RTA_LENGTH(sizeof(std::uint32_t));
        const std::uint32_t mask = RTEXT_FILTER_SKIP_STATS;
        std::memcpy(RTA_DATA(attribute), &mask, sizeof mask);
        length = NLMSG_ALIGN(length) + RTA_SPACE(sizeof mask);
    }
    request.header.nlmsg_len = static_cast<std::uint32_t>(length);
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    return length;  // every other family field is 0
}

// Empties only the table that the dump type fills, so a retry does not add to a partial result and
// the other tables survive. Whatever is neither links nor addresses counts as routes, which is why
// attempt() checks the type beforehand.
void clearTable(Snapshot& into, int type) {
    if (type == RTM_GETLINK) into.links.clear();
    else if (type == RTM_GETADDR) into.addresses.clear();
    else into.routes.clear();
}

}  // namespace

// The buffer is made of 32-bit words so that netlink headers at its start are aligned.
DumpSocket::DumpSocket()
    : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)), buffer_(kBufferBytes / sizeof(std::uint32_t)) {}

// Strict checking is on only for the filtered dumps: a strict kernel refuses the IPv6 route
// lookup's RTM_F_LOOKUP_TABLE.
bool DumpSocket::setStrict(bool on) {
    // The last setting the kernel accepted is remembered, which spares a system call when nothing
    // changes. After a refusal strict_ keeps its old value, so a later call tries again.
    if (strict_ == on) return true;
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &value, sizeof value) != 0) return false;
    strict_ = on;
    return true;
}

// Sends one dump request and returns its sequence number, or 0 with errno from sendto when the
// send failed. As 0 means failure, the counter skips it on wrapping: 0xFFFFFFFF is followed by 1.
std::uint32_t DumpSocket::request(int type, LinkDetail links, std::uint8_t family, std::int32_t index) {
    Request request;
    std::uint32_t sequence = ++sequence_;  // late answers of an abandoned attempt are skipped
    if (sequence == 0) sequence = ++sequence_;
    const std::size_t length = buildRequest(request, type, links, sequence, family, index);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // Counted before the send, so failed sends are included. Relaxed order is enough for a plain
    // tally that guards no other data.
    requests_.fetch_add(1, std::memory_order_relaxed);
    if (::sendto(fd_.get(), &request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return 0;
    return sequence;
}

DumpSocket::Outcome DumpSocket::convert(int type, std::uint32_t sequence, Snapshot& into, LinkDetail links,
                                        const std::uint32_t* bytes, std::size_t length) {
    clearTable(into, type);
    DumpReader reader(type, sequence, into, links == LinkDetail::statisticsOnly);
    // The datagrams lie end to end, each a whole number of aligned messages: one feed.
    const DumpReader::State state = reader.feed(bytes, length);
    if (state == DumpReader::State::done) return Outcome::done;
    if (state == DumpReader::State::interrupted) return Outcome::interrupted;
    // A reader still in the reading state ends up here too: the bytes ran out before the end of
    // the dump, and without an error of its own that is reported as EIO.
    errno = reader.error() != 0 ? reader.error() : EIO;  // an error, or an answer cut short
    return Outcome::failed;
}

DumpSocket::Outcome DumpSocket::dumpOnce(int type, Snapshot& into, LinkDetail links, std::string* raw) {
    const std::uint32_t sequence = request(type, links, 0, 0);
    if (sequence == 0) return Outcome::failed;
    if (links != LinkDetail::statisticsOnly) {
        int datagrams = 0;
        // The datagram count matters only to linkAddresses and is dropped here.
        const ssize_t n = gather(sequence, raw, 0, &datagrams);
        if (n < 0) return Outcome::failed;
        return convert(type, sequence, into, links, gathered_.data(), static_cast<std::size_t>(n));
    }
    // The counters' dump: each datagram goes into the one reused buffer and is converted in place.
    clearTable(into, type);
    DumpReader reader(type, sequence, into, true);
    for (;;) {
        const ssize_t n = receive(buffer_.data(), buffer_.size() * sizeof(std::uint32_t));
        if (n < 0) return Outcome::failed;
        if (raw != nullptr) raw->append(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(n));
        switch (reader.feed(buffer_.data(), static_cast<std::size_t>(n))) {
            case DumpReader::State::reading: break;
            case DumpReader::State::done: return Outcome::done;
            case DumpReader::State::interrupted: return Outcome::interrupted;
            case DumpReader::State::failed: errno = reader.error() != 0 ? reader.error() : EIO; return Outcome::failed;
        }
    }
}

// Appends the datagrams of one answer to gathered_ from byte offset from on, and returns how many
// bytes came, or -1 with errno set. A non-zero from keeps an earlier answer in front of this one;
// it must be a multiple of 4.
ssize_t DumpSocket::gather(std::uint32_t sequence, std::string* raw, std::size_t from, int* datagrams) {
    std::size_t used = from;  // bytes
    *datagrams = 0;
    for (;;) {
        // Keeps room for a full 64 KiB receive. An empty buffer grows to 128 KiB at once; with 96
        // KiB used, 160 KiB are needed and it grows to 320 KiB.
        if (gathered_.size() * sizeof(std::uint32_t) < used + kBufferBytes)
            gathered_.resize((used + kBufferBytes) * 2 / sizeof(std::uint32_t));
        // Worked out anew in each round, because the resize above may have moved the storage.
        auto* start = reinterpret_cast<char*>(gathered_.data()) + used;
        const ssize_t n = receive(start, kBufferBytes);
        if (n < 0) return -1;
        if (raw != nullptr) raw->append(start, static_cast<std::size_t>(n));
        // Only the end is looked for here; the messages are converted once all have come.
        bool end = false, entries = false;
        int remaining = static_cast<int>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(start); nlmsg_ok(message, remaining);
             message = nlmsg_next(message, &remaining)) {
            // Without this test the end marker of an abandoned dump would end this one early.
            if (message->nlmsg_seq != sequence) continue;
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) end = true;
            else entries = true;
        }
        // A datagram that carries only the end marker is not counted, so entries in one datagram
        // and the end in a second still make 1.
        if (entries) ++*datagrams;
        // A datagram that is not whole messages can't be walked past: what came is converted as it is.
        used += static_cast<std::size_t>(n);
        // The n % 4 test also keeps the next datagram from being written at an unaligned offset.
        if (end || remaining != 0 || n % 4 != 0) return static_cast<ssize_t>(used - from);
    }
}

// Delivers one whole datagram from the kernel and returns its length, which is above 0, or -1 with
// errno set. Interrupted calls and datagrams from other senders are passed over, so it may block
// for longer than one recvmsg.
ssize_t DumpSocket::receive(void* into, std::size_t capacity) {
    for (;;) {
        sockaddr_nl sender{};
        iovec vector{into, capacity};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd_.get(), &header, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
            // recvmsg reports success for an empty or truncated datagram, so errno has to be set
            // by hand.
            if (n >= 0) errno = EMSGSIZE;
            return -1;
        }
        if (sender.nl_pid != 0) continue;  // only the kernel answers
        return n;
    }
}

// Asks for the route to one outside address and stores it in the field of that family. True means
// the kernel answered, even if with no route, in which case the field stays empty; false means
// that the question could not be put or the answer not received.
bool DumpSocket::lookup(std::uint8_t family, Snapshot& into, std::string* raw) {
    auto& answer = family == AF_INET ? into.lookedUpDefaultV4 : into.lookedUpDefaultV6;
    // Reset before anything can fail, so an earlier answer is never left standing as the current
    // one.
    answer.reset();
    if (!valid() || (family != AF_INET && family != AF_INET6)) {
        errno = valid() ? EINVAL : ENOTSOCK;
        return false;
    }
    // Public resolver addresses stand for "anywhere outside": only the route to them is asked.
    const std::size_t addressLength = family == AF_INET ? 4 : 16;
    struct {
        nlmsghdr header;
        rtmsg route;
        rtattr destinationAttribute;
        std::uint8_t destination[16];
    } request;
    std::memset(&request, 0, sizeof request);
    const std::uint32_t sequence = ++sequence_;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: one lookup, one answer
    request.header.nlmsg_seq = sequence;
    request.route.rtm_family = family;
    // The full address length, 32 or 128 bits, asks about a single host.
    request.route.rtm_dst_len = static_cast<std::uint8_t>(addressLength * 8);
    request.route.rtm_flags = RTM_F_LOOKUP_TABLE;  // the answer names the table the rules chose
    request.destinationAttribute.rta_type = RTA_DST;
    request.destinationAttribute.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(addressLength));
    std::memcpy(request.destination, family == AF_INET ? kOutsideV4 : kOutsideV6, addressLength);
    // Only the used part of destination is sent: 28 + 8 = 36 bytes for IPv4 and 28 + 20 = 48 for
    // IPv6.
    const std::size_t length = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(rtmsg))) + RTA_SPACE(addressLength);
    request.header.nlmsg_len = static_cast<std::uint32_t>(length);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;  // not counted in requests(): a lookup is no dump
    if (::sendto(fd_.get(), &request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
    for (;;) {
        const ssize_t n = receive(buffer_.data(), buffer_.size() * sizeof(std::uint32_t));
        if (n < 0) {
            // Draining ends with a recv that fails and overwrites errno, so the real cause is put
            // aside first.
            const int error = errno;
            discardPending();
            errno = error;
            return false;
        }
        int remaining = static_cast<int>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer_.data()); nlmsg_ok(message, remaining);
             message = nlmsg_next(message, &remaining)) {
            if (message->nlmsg_seq != sequence) continue;  // a late answer of an abandoned dump
            if (message->nlmsg_type == NLMSG_ERROR) return true;  // no route: the kernel says ENETUNREACH
            if (message->nlmsg_type != RTM_NEWROUTE) continue;
            // Only the answering message is recorded, not the whole datagram, which may hold late
            // messages of other requests.
            if (raw != nullptr) raw->append(reinterpret_cast<const char*>(message), message->nlmsg_len);
            answer = routeFromMessage(message);
            if (answer && answer->family != family) answer.reset();
            return true;
        }
    }
}

// Leftovers of a failed dump are dropped rather than read through by the next one.
void DumpSocket::discardPending() {
    // A small buffer will do, because receiving a datagram removes all of it from the queue, even
    // the part that does not fit.
    char scrap[256];
    // MSG_DONTWAIT ends the loop once the queue is empty, and the bound of 65536 rounds ends it if
    // datagrams keep coming.
    for (int i = 0; i < 1 << 16; ++i)
        if (::recv(fd_.get(), scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) return;
}

DumpSocket::Outcome DumpSocket::attempt(int type, Snapshot& into, LinkDetail links, std::string* raw) {
    if (!valid()) {
        errno = ENOTSOCK;
        return Outcome::failed;
    }
    if (type != RTM_GETLINK && type != RTM_GETADDR && type != RTM_GETROUTE) {
        errno = EINVAL;
        return Outcome::failed;
    }
    const Outcome outcome = dumpOnce(type, into, links, raw);
    if (outcome == Outcome::failed) {
        const int error = errno;
        discardPending();
        errno = error;
    }
    return outcome;
}

bool DumpSocket::dump(int type, Snapshot& into, LinkDetail links, std::string* raw) {
    // Bytes the caller had in raw beforehand are kept: with 100 at entry, each attempt starts
    // again from 100.
    const std::size_t kept = raw != nullptr ? raw->size() : 0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (raw != nullptr) raw->resize(kept);  // an interrupted dump's datagrams are not kept
        const Outcome outcome = this->attempt(type, into, links, raw);
        if (outcome == Outcome::done) return true;
        if (outcome == Outcome::failed) return false;
    }
    // The table still holds what the last interrupted attempt produced, which may mix states from
    // before and after a change.
    clearTable(into, type);
    errno = EAGAIN;
    return false;
}

// Appends the addresses of one link to out, IPv4 before IPv6, without clearing it. Both answers
// are gathered before any is converted, and received runs between the two steps, when the kernel
// has told all it will. atOnce becomes true when neither family needed more than one datagram with
// entries. Entries are appended even from an interrupted dump, so the caller must go by the
// outcome.
DumpSocket::Outcome DumpSocket::linkAddresses(std::int32_t index, std::vector<Address>& out,
                                              const std::function<void()>& received, bool* atOnce) {
    *atOnce = false;
    if (!valid()) {
        errno = ENOTSOCK;
        return Outcome::failed;
    }
    // A kernel without strict checking (before 4.20) sends every link's: filtered below.
    (void)setStrict(true);
    static constexpr std::uint8_t kFamilies[] = {AF_INET, AF_INET6};
    std::uint32_t sequences[2] = {};
    std::size_t offsets[2] = {}, lengths[2] = {};
    bool single = true;
    // One family after the other, because a netlink socket runs only one dump at a time.
    for (int i = 0; i < 2; ++i) {
        sequences[i] = request(RTM_GETADDR, LinkDetail::withoutStatistics, kFamilies[i], index);
        int datagrams = 0;
        // The second answer follows the first in the same buffer, rounded up to a word: a length
        // of 150 would give offset 152, while 148 stays 148.
        if (i > 0) offsets[i] = (offsets[i - 1] + lengths[i - 1] + 3) / 4 * 4;  // word-aligned, as DumpReader wants
        const ssize_t n = sequences[i] != 0 ? gather(sequences[i], nullptr, offsets[i], &datagrams) : -1;
        if (n < 0) {
            const int error = errno;
            discardPending();
            (void)setStrict(false);
            // Both the draining and the return to lenient checking may change errno, so it is
            // restored last.
            errno = error;
            return Outcome::failed;
        }
        lengths[i] = static_cast<std::size_t>(n);
        single = single && datagrams <= 1;
    }
    (void)setStrict(false);
    if (received) received();
    *atOnce = single;

    Outcome result = Outcome::done;
    Snapshot scratch;
    for (int i = 0; i < 2; ++i) {
        // Offsets count bytes but gathered_ counts words: byte 152 is word 38. The pointer is
        // taken only now because the second gather may have moved the storage.
        const auto* bytes = gathered_.data() + offsets[i] / sizeof(std::uint32_t);
        const Outcome outcome =
            convert(RTM_GETADDR, sequences[i], scratch, LinkDetail::withoutStatistics, bytes, lengths[i]);
        if (outcome == Outcome::failed) return outcome;
        // An interruption is remembered rather than returned at once, so the other family is still
        // converted.
        if (outcome == Outcome::interrupted) result = outcome;
        // convert empties scratch.addresses at the start of each round, so moving strings out of
        // it does no harm. The family is compared as well as the index, since a kernel that
        // ignores the filter may send more than was asked.
        for (Address& address : scratch.addresses)
            if (address.index == index && address.family == kFamilies[i]) out.push_back(std::move(address));
    }
    return result;
}

}  // namespace kz::platform::linux_backend::net
