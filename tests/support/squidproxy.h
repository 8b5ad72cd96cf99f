#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace lumatra_swir::testsupport {

// Debian's squid as a company's proxy on a free loopback port: CONNECT to
// any port, allowed only after the client logged in with the one scheme
// asked for. Linux only. Started by the constructor, which throws
// std::runtime_error when it cannot; stopped when this object goes.
class SquidProxy
{
public:
    enum class Scheme
    {
        None,   // everybody may use it
        Basic,  // basic_ncsa_auth: the user's password, crypt()ed in a file
        Digest, // digest_file_auth: the user's password in a file
        Ntlm    // ntlm_fake_auth: any user whose client speaks NTLM
    };

    // Why squid cannot run here (not installed), or an empty text.
    static QString unavailable();

    // How clients speak to the proxy itself.
    enum class Listening
    {
        Http,
        // TLS with the test server's certificate (localhost, 127.0.0.1),
        // issued by the test certificate authority
        HttpsTrusted,
        // TLS with a certificate of an authority nobody trusts
        HttpsUntrusted
    };

    SquidProxy(Scheme scheme, const QString &user, const QString &password,
               Listening listening = Listening::Http);
    ~SquidProxy();
    SquidProxy(const SquidProxy &) = delete;
    SquidProxy &operator=(const SquidProxy &) = delete;

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>, or https://localhost:<port> for TLS (the
    // name its certificate carries); no trailing "/".
    QString url() const;
    // What squid's own log says about the requests it saw, for a failure's
    // message.
    QString accessLog() const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace lumatra_swir::testsupport
