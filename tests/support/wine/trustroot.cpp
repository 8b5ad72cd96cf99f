// Adds the certificates of a PEM file to the machine's trusted root store.
//
//     trustroot.exe FILE.pem
//
// Test tool for Wine: Wine's Schannel builds certificate chains only from the
// system stores, so a test certificate authority that the program receives
// through SSL_CERT_FILE (Qt hands it over as an additional store) is never
// reached there, while Windows reaches it. The suites and the installer check
// put the test authority into the Wine prefix's own Root store instead.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h, which it builds on.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct StoreCloser
{
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: trustroot FILE.pem\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        std::fputs("trustroot: cannot read the file\n", stderr);
        return 1;
    }
    const HCERTSTORE opened =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (opened == nullptr) {
        std::fprintf(stderr, "trustroot: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    const std::unique_ptr<void, StoreCloser> store(opened);

    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t from = pem.find(begin); from != std::string::npos;
         from = pem.find(begin, from + 1)) {
        const std::size_t to = pem.find(end, from);
        if (to == std::string::npos)
            break;
        const std::string block = pem.substr(from, to + end.size() - from);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
            continue;
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            std::fprintf(stderr, "trustroot: certificate refused (%lu)\n", GetLastError());
            return 1;
        }
        ++added;
    }
    if (added == 0) {
        std::fputs("trustroot: no certificate in the file\n", stderr);
        return 1;
    }
    return 0;
}
