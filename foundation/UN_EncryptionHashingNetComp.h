#pragma once
// Encryption and hashing helpers.
//
// "NetComp" text format, shared with the Windows builds and with peers: AES-128-CBC, zero IV,
// PKCS#7 padding, key = first 16 bytes of SHA-256 over the password's UTF-16LE bytes (what
// CryptDeriveKey gives for an AES-128 key from a SHA-256 hash object), plain bytes UTF-16LE,
// output standard Base64 without line breaks.

#include <QByteArray>
#include <QString>

// AES format. Empty result when either argument is empty or on any failure (logged).
QString Encrypt128NetComp(const QString& PlainText, const QString& Password);
// Password must not be empty (programming error). Empty result for an empty text, a wrong
// password or a damaged text; a failure is logged forced.
QString Decrypt128NetComp(const QString& CipherText, const QString& Password);
// As Decrypt128NetComp, but the plain bytes are UTF-8; failures give the empty text silently.
QString Decrypt128NetCompUTF8(const QString& CipherText, const QString& Password);

QString EncryptWithPassword(const QString& Text, const QString& Password);
QString DecryptWithPassword(const QString& Text, const QString& Password);
QString DecryptWithPasswordUTF8(const QString& Text, const QString& Password);
// Passwords kept by the settings file of older versions.
QString DecryptOldIniPassword(const QString& Text);

// The machine's GUID text; the single place the helpers take it from.
QString GetMachineGuid();
// Machine GUID followed by a fixed two-character suffix; built on each call, never stored.
QString GetMachineKey();
QString EncryptWithMachineKey(const QString& Text);
QString DecryptWithMachineKey(const QString& Text);

// Reversible XOR scramble written as upper-case hexadecimal (characters up to U+00FF).
QString ScrambleToHex(const QString& Text);
// Throws std::invalid_argument when a pair is not hexadecimal; an odd last digit is ignored.
QString UnscrambleFromHex(const QString& Hex);

// Digests of the text's UTF-8 bytes as upper-case hexadecimal.
QString MD5Hex(const QString& Text);
QString SHA256Hex(const QString& Text);
// The same digest; the TLS library is a system library here, nothing needs extracting.
QString SHA256HexLoadingSSL(const QString& Text);

QString Base64EncodeBytes(const QByteArray& Bytes);
QByteArray Base64DecodeToBytes(const QString& Text);

// Fixed passwords of the AES format.
inline const QString kInvitationCodePassword = QStringLiteral("Q#rT%aHwepd;u&G^3");
inline const QString kRebrandingPassword = QString::fromUtf8("7 perù un Vaso-giallo");
inline const QString kOldIniPassword = QStringLiteral("k&pWtgre419qzv_!BCx.");
