/*
 * Turns web-configuration YAML into a WebConfig that is either fully checked or not returned at
 * all: a fault throws std::invalid_argument. Loading a file reads it and hands its text and
 * directory to the parser, which takes the TLS, HTTP and user sections in turn, each of which may
 * be absent. GnuTLS objects are built here only to try out the certificate, key, CA list and
 * version string; the result keeps plain text. Checking a password is a separate step that needs
 * only a stored hash and shares no state with loading.
 */
#include "serve/WebConfig.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kzsysmon::serve {

namespace {

// Since this does not return, the code after a failed check may rely on the check having held, and
// clientAuth can end with a call to it instead of a return.
[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

// The key serves only to begin the error message. Binary mode hands over the bytes as they are in
// the file.
std::string readFile(const std::string& path, const std::string& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(key + ": cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// With the directory "/etc/kz", "tls/a.pem" becomes "/etc/kz/tls/a.pem", while "/a.pem" stays as
// it is. An empty path stays empty instead of turning into the directory's name.
std::string joined(const std::string& directory, const std::string& path) {
    if (path.empty() || path.front() == '/' || directory.empty()) return path;
    return directory + "/" + path;
}

// A map's keys against the ones it may have: YAML that names anything else is refused, so a
// misspelt key is not silently ignored.
void onlyKeys(const YAML::Node& node, const std::string& where, std::initializer_list<std::string_view> known) {
    // This has to come before the loop, which reads entry.first: only a mapping's entries have a
    // key.
    if (!node.IsMap()) refuse(where + " is not a mapping");
    for (const auto& entry : node) {
        const std::string key = entry.first.as<std::string>();
        if (std::find(known.begin(), known.end(), key) == known.end()) refuse("unknown key " + where + "." + key);
    }
}

// A key that is absent, null or an empty string gives "" in each case, so callers cannot tell
// these apart and treat them all as not set. A number or boolean is a scalar too and comes back as
// it was written.
std::string text(const YAML::Node& map, const char* key, const std::string& where) {
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) return "";
    if (!node.IsScalar()) refuse(where + "." + key + " is not a string");
    return node.as<std::string>();
}

// TLS10..TLS13 as GnuTLS names them.
int tlsVersion(const std::string& name, int fallback, const std::string& key) {
    if (name.empty()) return fallback;
    // The order matters: a name's position is the result and also the minor version number. TLS12
    // is at 2, from which loadTls writes "TLS1.2".
    static constexpr std::array<std::string_view, 4> kNames = {"TLS10", "TLS11", "TLS12", "TLS13"};
    const auto found = std::find(kNames.begin(), kNames.end(), name);
    if (found == kNames.end()) refuse(key + ": unknown TLS version " + name + " (TLS10, TLS11, TLS12 or TLS13)");
    return static_cast<int>(found - kNames.begin());
}

// Names are compared exactly, case included. An unknown name is refused, not read as None, so a
// misspelt type cannot turn the certificate request off.
WebConfig::ClientAuth clientAuth(const std::string& name) {
    using CA = WebConfig::ClientAuth;
    if (name.empty() || name == "NoClientCert") return CA::None;
    if (name == "RequestClientCert") return CA::Request;
    if (name == "RequireAnyClientCert" || name == "RequireClientCert") return CA::RequireAny;
    if (name == "VerifyClientCertIfGiven") return CA::VerifyIfGiven;
    if (name == "RequireAndVerifyClientCert") return CA::RequireAndVerify;
    refuse("tls_server_config.client_auth_type: unknown type " + name);
}

// Frees the credentials on every way out of a scope, including when refuse throws. Use it as a
// local and do not copy it: a copy would free the same handle a second time.
struct Credentials {
    gnutls_certificate_credentials_t value = nullptr;
    Credentials() { gnutls_certificate_allocate_credentials(&value); }
    ~Credentials() { gnutls_certificate_free_credentials(value); }
};

// Points into the string without copying, so the string must outlive the datum and stay unchanged
// meanwhile. The cast is there because gnutls_datum_t has no const form.
gnutls_datum_t datum(const std::string& s) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

// Runs only for a section that is not empty, and from then on cert_file and key_file are both
// required: a section holding just min_version is refused.
WebConfig::Tls loadTls(const YAML::Node& node, const std::string& directory) {
    const std::string where = "tls_server_config";
    onlyKeys(node, where,
             {"cert_file", "key_file", "client_auth_type", "client_ca_file", "cipher_suites", "curve_preferences",
              "min_version", "max_version", "prefer_server_cipher_suites"});
    // GnuTLS names suites and groups its own way and chooses them well; a list meant for Go's
    // names would not mean the same here, so it is refused rather than half applied.
    for (const char* key : {"cipher_suites", "curve_preferences"})
        if (node[key] && !node[key].IsNull())
            refuse(where + "." + key + " is not supported (GnuTLS's defaults apply; use min_version)");
    const std::string cert = text(node, "cert_file", where), key = text(node, "key_file", where);
    if (cert.empty()) refuse(where + ": missing cert_file");
    if (key.empty()) refuse(where + ": missing key_file");

    WebConfig::Tls tls;
    tls.certificate = readFile(joined(directory, cert), where + ".cert_file");
    tls.key = readFile(joined(directory, key), where + ".key_file");
    {
        // A trial load: GnuTLS reports here a PEM text it cannot read or a key that does not
        // belong to the certificate, so the fault shows at loading and not at the first
        // connection.
        Credentials check;
        const gnutls_datum_t c = datum(tls.certificate), k = datum(tls.key);
        if (const int error = gnutls_certificate_set_x509_key_mem2(check.value, &c, &k, GNUTLS_X509_FMT_PEM, nullptr, 0);
            error < 0)
            refuse(where + ": cert_file and key_file: " + gnutls_strerror(error));
    }

    tls.clientAuth = clientAuth(text(node, "client_auth_type", where));
    if (const std::string ca = text(node, "client_ca_file", where); !ca.empty()) {
        // A CA list would have no use when no certificate is asked for. With Request or RequireAny
        // it is accepted, and still has to parse.
        if (tls.clientAuth == WebConfig::ClientAuth::None)
            refuse(where + ": client_ca_file is given without a client_auth_type that asks for a certificate");
        tls.clientCAs = readFile(joined(directory, ca), where + ".client_ca_file");
        Credentials check;
        const gnutls_datum_t d = datum(tls.clientCAs);
        // The call returns the number of certificates it took in, so zero is a failure as well,
        // unlike the key pair's check, where only a negative result is.
        if (gnutls_certificate_set_x509_trust_mem(check.value, &d, GNUTLS_X509_FMT_PEM) <= 0)
            refuse(where + ".client_ca_file: no PEM certificate in " + joined(directory, ca));
    } else if (tls.clientAuth == WebConfig::ClientAuth::VerifyIfGiven ||
               tls.clientAuth == WebConfig::ClientAuth::RequireAndVerify) {
        // These two types verify a certificate, which cannot be done without a CA list.
        refuse(where + ": client_auth_type " + text(node, "client_auth_type", where) + " needs client_ca_file");
    }

    // Go's defaults: TLS 1.2 to 1.3, the server's order of preference.
    const int low = tlsVersion(text(node, "min_version", where), 2, where + ".min_version");
    const int high = tlsVersion(text(node, "max_version", where), 3, where + ".max_version");
    // Equal bounds are fine and pin one version. The defaults take part too: max_version TLS11
    // alone compares 2 with 1 and is refused, so min_version must then be lowered as well.
    if (low > high) refuse(where + ": min_version is above max_version");
    // Removing all versions first leaves just those the loop adds, highest first because the order
    // is the preference. For 2 to 3 the result is "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2".
    tls.priorities = "NORMAL:-VERS-ALL";
    for (int v = high; v >= low; --v) tls.priorities += ":+VERS-TLS1." + std::to_string(v);
    bool serverOrder = true;
    if (const YAML::Node prefer = node["prefer_server_cipher_suites"]; prefer && !prefer.IsNull()) {
        // Caught here so that the message names the key; parse's own handler would only say that
        // the file is malformed.
        try {
            serverOrder = prefer.as<bool>();
        } catch (const YAML::Exception&) {
            refuse(where + ".prefer_server_cipher_suites is not true or false");
        }
    }
    if (serverOrder) tls.priorities += ":%SERVER_PRECEDENCE";
    // Compiled only to learn whether GnuTLS accepts the string, then released.
    gnutls_priority_t compiled = nullptr;
    if (gnutls_priority_init(&compiled, tls.priorities.c_str(), nullptr) < 0)
        refuse(where + ": GnuTLS does not accept the versions " + tls.priorities);
    gnutls_priority_deinit(compiled);
    return tls;
}

// The headers an answer may be given, with the values each allows (empty: any), as the format
// defines them.
void loadHeaders(const YAML::Node& node, WebConfig& config) {
    const std::string where = "http_server_config.headers";
    if (!node.IsMap()) refuse(where + " is not a mapping");
    struct Allowed {
        std::string_view name;
        std::vector<std::string_view> values;
    };
    // Names and values are matched exactly, so "x-frame-options" or the value "DENY" is refused.
    static const std::vector<Allowed> kAllowed = {{"Strict-Transport-Security", {}},
                                                  {"X-Content-Type-Options", {"nosniff"}},
                                                  {"X-Frame-Options", {"deny", "sameorigin"}},
                                                  {"X-XSS-Protection", {}},
                                                  {"Content-Security-Policy", {}}};
    for (const auto& entry : node) {
        const std::string name = entry.first.as<std::string>();
        if (!entry.second.IsScalar()) refuse(where + "." + name + " is not a string");
        const std::string value = entry.second.as<std::string>();
        const auto allowed = std::find_if(kAllowed.begin(), kAllowed.end(), [&](const Allowed& a) { return a.name == name; });
        if (allowed == kAllowed.end()) refuse(where + ": the header " + name + " cannot be set");
        if (!allowed->values.empty() && std::find(allowed->values.begin(), allowed->values.end(), value) == allowed->values.end())
            refuse(where + "." + name + ": " + value + " is not an allowed value");
        // A line break would end the header early and make the rest of the value a line of its own
        // in the answer.
        if (value.find_first_of("\r\n") != std::string::npos) refuse(where + "." + name + " holds a line break");
        config.headers.emplace_back(name, value);
    }
}

}  // namespace

// The length is tested first, which keeps every fixed index below within the text. The parts add
// up as 7 + 22 + 31 = 60.
bool isBcryptHash(std::string_view hash) {
    // $2?$NN$ then 22 characters of salt and 31 of digest in bcrypt's own base-64 alphabet.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (!std::isdigit(static_cast<unsigned char>(hash[4])) || !std::isdigit(static_cast<unsigned char>(hash[5]))) return false;
    // The two digits are read as a decimal number: "$2b$12$" gives 1 * 10 + 2 = 12.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    return std::all_of(hash.begin() + 7, hash.end(), [](char c) {
        return c == '.' || c == '/' || std::isalnum(static_cast<unsigned char>(c));
    });
}

// The stored hash carries its own prefix, cost and salt, so it is passed to crypt_rn as the
// setting; the right password then yields the same 60 characters again.
bool bcryptMatches(std::string_view password, const std::string& hash) {
    // crypt_rn takes a NUL-terminated phrase: a password with a NUL in it can match no hash.
    if (password.find('\0') != std::string_view::npos) return false;
    const std::string phrase(password);
    // The work area is large, so it goes on the heap, and each call has its own, so calls on
    // several threads do not disturb one another.
    auto data = std::make_unique<crypt_data>();
    const char* result = ::crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    // A failed crypt_rn gives null, or a text starting with '*'. The lengths must agree before the
    // comparison, which reads hash.size() bytes from both sides.
    bool match = result != nullptr && result[0] != '*' && std::strlen(result) == hash.size() &&
                 gnutls_memcmp(result, hash.data(), hash.size()) == 0;
    // The result points into this area, so it is wiped only after the comparison. gnutls_memset is
    // used because a plain memset just before the memory is freed may be optimised away.
    gnutls_memset(data.get(), 0, sizeof(crypt_data));
    return match;
}

std::shared_ptr<const WebConfig> WebConfig::load(const std::string& path) {
    const std::string content = readFile(path, "the file");
    const std::size_t slash = path.rfind('/');
    // "/etc/web.yml" gives "/etc", "web.yml" gives ".", and "/web.yml" gives "/", where the one
    // character is kept so that the directory is not empty.
    return parse(content, slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash));
}

std::shared_ptr<const WebConfig> WebConfig::parse(const std::string& content, const std::string& directory) {
    auto config = std::make_shared<WebConfig>();
    YAML::Node root;
    try {
        root = YAML::Load(content);
    } catch (const YAML::Exception& error) {
        // yaml-cpp counts lines from zero, hence the one added.
        refuse("not YAML: " + error.msg + " (line " + std::to_string(error.mark.line + 1) + ")");
    }
    if (!root || root.IsNull()) return config;  // an empty file: plain HTTP, no auth
    // Converting a node, such as a key that is itself a list, can throw a YAML exception anywhere
    // below; the handler at the end turns it into the promised std::invalid_argument. What refuse
    // throws is not a YAML exception and passes through with its own message.
    try {
        onlyKeys(root, "the file", {"tls_server_config", "http_server_config", "basic_auth_users"});
        if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
            // Every field empty means no TLS, as the format has it.
            const bool none = tls.IsMap() && tls.size() == 0;
            // A section that is not a mapping also goes to loadTls, whose key check refuses it.
            if (!none) config->tls = loadTls(tls, directory);
        }
        if (const YAML::Node http = root["http_server_config"]; http && !http.IsNull()) {
            onlyKeys(http, "http_server_config", {"http2", "headers"});
            // http2 is accepted and has no effect: the server speaks HTTP/1.1.
            if (const YAML::Node headers = http["headers"]; headers && !headers.IsNull()) loadHeaders(headers, *config);
        }
        if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
            if (!users.IsMap()) refuse("basic_auth_users is not a mapping of users to bcrypt hashes");
            for (const auto& entry : users) {
                const std::string user = entry.first.as<std::string>();
                if (!entry.second.IsScalar()) refuse("basic_auth_users." + user + " is not a string");
                const std::string hash = entry.second.as<std::string>();
                if (!isBcryptHash(hash)) refuse("basic_auth_users." + user + " is not a bcrypt hash ($2a$, $2b$ or $2y$)");
                // emplace keeps the hash already there, so if a name comes twice the first one
                // counts.
                config->users.emplace(user, hash);
            }
        }
    } catch (const YAML::Exception& error) {
        refuse("malformed: " + error.msg + " (line " + std::to_string(error.mark.line + 1) + ")");
    }
    return config;
}

}  // namespace kzsysmon::serve
