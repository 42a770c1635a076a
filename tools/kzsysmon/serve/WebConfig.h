#pragma once

// `kzsysmon serve --web-config FILE`: TLS and basic auth in the web-configuration format
// Prometheus' own servers and exporters read (YAML: tls_server_config, http_server_config,
// basic_auth_users).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzsysmon::serve {

class WebConfig {
public:
    // How a client certificate is asked for and checked, by the names the format uses.
    enum class ClientAuth {
        None,               // NoClientCert (the default)
        Request,            // RequestClientCert: asked for, not required, not verified
        RequireAny,         // RequireAnyClientCert (RequireClientCert): required, not verified
        VerifyIfGiven,      // VerifyClientCertIfGiven: verified against client_ca_file when sent
        RequireAndVerify,   // RequireAndVerifyClientCert: required and verified
    };

    struct Tls {
        std::string certificate;  // PEM text of cert_file (the server's chain)
        std::string key;          // PEM text of key_file
        std::string clientCAs;    // PEM text of client_ca_file ("" when none)
        ClientAuth clientAuth = ClientAuth::None;
        std::string priorities;   // GnuTLS priority string for min_version..max_version
    };

    std::optional<Tls> tls;                                   // absent: plain HTTP
    std::map<std::string, std::string, std::less<>> users;    // user -> bcrypt hash; empty: no auth
    std::vector<std::pair<std::string, std::string>> headers; // http_server_config.headers, on every answer

    // Reads and checks the file: the YAML, every key known, the certificate and key readable and
    // a pair, the versions, the client-auth type (and its CA file), every hash a bcrypt hash.
    // Relative paths are taken from the file's directory. Throws std::invalid_argument with one
    // line that names the fault.
    static std::shared_ptr<const WebConfig> load(const std::string& path);
    // The same over a file's text, relative paths taken from `directory`.
    static std::shared_ptr<const WebConfig> parse(const std::string& text, const std::string& directory);
};

// Whether `password` matches the bcrypt `hash` ($2a$, $2b$, $2y$), by libxcrypt's crypt_rn and a
// constant-time comparison. Costs what the hash's cost factor says (about 50 ms at 10): never
// called on the server's polling thread.
bool bcryptMatches(std::string_view password, const std::string& hash);

// Whether a text is a bcrypt hash libxcrypt can check (prefix, cost 4..31, 53 characters of salt
// and digest).
bool isBcryptHash(std::string_view hash);

}  // namespace kzsysmon::serve
