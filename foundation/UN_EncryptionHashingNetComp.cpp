/*
 * Encrypts, scrambles and hashes texts, with OpenSSL doing the ciphers and digests. A text to
 * encrypt goes through utf16le, aesCbc and Base64; both decryptions share decryptBytes and differ
 * in how they read the plain bytes. The file-local helpers report OpenSSL failures by throwing
 * CryptoError, which the public encryption and digest functions turn into an empty text.
 * UnscrambleFromHex, in contrast, lets its exception reach the caller. No state is kept between
 * calls.
 */
#include "UN_EncryptionHashingNetComp.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <QtGlobal>

#include <array>
#include <memory>
#include <stdexcept>

#include "MachineId.h"
#include "UN_GlobalFunctions.h"

namespace {

// Appended to the machine GUID to form the machine key.
const QString kMachineKeySuffix = QStringLiteral("#9");

// Byte table of the scramble, "5e9c07b3a1d42f86".
constexpr std::array<unsigned char, 8> kScrambleTable = {0x5e, 0x9c, 0x07, 0xb3, 0xa1, 0xd4, 0x2f, 0x86};

// As the deleter of a unique_ptr it frees the context on every way out of aesCbc, the throwing
// ones included.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A type of its own lets Decrypt128NetComp log a text that does not decrypt differently from any
// other exception.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

QString openSslError() {
  // The oldest entry of this thread's OpenSSL error queue is taken and the rest dropped, so that a
  // later failure does not report a leftover of this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return QStringLiteral("unknown error");
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return QString::fromLatin1(buf);
}

// Writes the low byte of each UTF-16 unit first, whatever the machine's byte order: "A" (U+0041)
// becomes 41 00. A character outside the basic plane takes two units, so four bytes.
QByteArray utf16le(const QString& s) {
  QByteArray out;
  out.reserve(s.size() * 2);
  for (QChar c : s) {
    out.append(static_cast<char>(c.unicode() & 0xff));
    out.append(static_cast<char>(c.unicode() >> 8));
  }
  return out;
}

QString fromUtf16le(const QByteArray& b) {
  QString out;
  out.reserve(b.size() / 2);
  // An odd last byte is ignored. The casts to unsigned char matter where char is signed: a low
  // byte of E9 would otherwise be extended to FFE9 and spoil the high byte.
  for (qsizetype i = 0; i + 1 < b.size(); i += 2)
    out.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                           (static_cast<unsigned char>(b[i + 1]) << 8))));
  return out;
}

QByteArray digest(const EVP_MD* md, const QByteArray& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, md, nullptr) != 1)
    throw CryptoError(openSslError().toStdString());
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

// The AES-128 key that a SHA-256 hash object of the password's UTF-16LE bytes derives.
QByteArray deriveKeyFromPassword(const QString& password) {
  // The digest has 32 bytes and the first 16 are kept. aesCbc passes the key as a bare pointer
  // from which OpenSSL reads 16 bytes, so it must not be shorter.
  return digest(EVP_sha256(), utf16le(password)).left(16);
}

// One pass of AES-128-CBC with a zero IV and PKCS#7 padding.
QByteArray aesCbc(const QByteArray& key, const QByteArray& in, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError(openSslError().toStdString());
  const unsigned char iv[16] = {};
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.constData()), iv, encrypt ? 1 : 0) != 1)
    throw CryptoError(openSslError().toStdString());
  // Padding adds 1 to 16 bytes, hence the extra block: 10 bytes of input give 16, and 16 bytes
  // give 32. The resize below cuts the buffer to what was really written.
  QByteArray out(in.size() + 16, '\0');
  int len1 = 0;
  int len2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &len1, reinterpret_cast<const unsigned char*>(in.constData()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + len1, &len2) != 1)
    throw CryptoError(openSslError().toStdString());
  out.resize(len1 + len2);
  return out;
}

// Shared body of both decryptions; throws CryptoError when the cipher text does not decrypt.
QByteArray decryptBytes(const QString& cipherText, const QString& password) {
  const QByteArray key = deriveKeyFromPassword(password);
  // With this option a line break or a stray character fails the decoding instead of being
  // skipped, so a damaged text is reported before any decryption.
  const auto decoded = QByteArray::fromBase64Encoding(cipherText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw CryptoError("not a Base64 text");
  return aesCbc(key, *decoded, false);
}

QString hexUpper(const QByteArray& b) { return QString::fromLatin1(b.toHex()).toUpper(); }

}  // namespace

QString Encrypt128NetComp(const QString& PlainText, const QString& Password) {
  if (PlainText.isEmpty() || Password.isEmpty()) return QString();
  QByteArray key;
  // Key derivation has a try block of its own so that the log tells its failure from one of the
  // encryption.
  try {
    key = deriveKeyFromPassword(Password);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[Encrypt128NetComp] __AES128_DeriveKeyFromPassword EX") + QString::fromUtf8(e.what()), true);
    return QString();
  }
  try {
    return Base64EncodeBytes(aesCbc(key, utf16le(PlainText), true));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[Encrypt128NetComp]  EX") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

QString Decrypt128NetComp(const QString& CipherText, const QString& Password) {
  // The assertion stops only builds that have assertions on; in the others the test below gives an
  // empty text for an empty password.
  Q_ASSERT_X(!Password.isEmpty(), "Decrypt128NetComp", "empty password");
  if (CipherText.isEmpty() || Password.isEmpty()) return QString();
  try {
    return fromUtf16le(decryptBytes(CipherText, Password));
  } catch (const CryptoError& e) {
    GF_WriteLog(QStringLiteral("[Decrypt128NetComp] CryptDecrypt err ") + QString::fromUtf8(e.what()), true);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[Decrypt128NetComp] EX") + QString::fromUtf8(e.what()), true);
  }
  return QString();
}

QString Decrypt128NetCompUTF8(const QString& CipherText, const QString& Password) {
  Q_ASSERT_X(!Password.isEmpty(), "Decrypt128NetCompUTF8", "empty password");
  if (CipherText.isEmpty() || Password.isEmpty()) return QString();
  try {
    return QString::fromUtf8(decryptBytes(CipherText, Password));
  } catch (const std::exception&) {
    return QString();
  }
}

QString EncryptWithPassword(const QString& Text, const QString& Password) { return Encrypt128NetComp(Text, Password); }

QString DecryptWithPassword(const QString& Text, const QString& Password) {
  // Decrypt128NetComp already handles what derives from std::exception, so this catches only the
  // remaining kinds.
  try {
    return Decrypt128NetComp(Text, Password);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[DecryptWithPassword] EX unknown exception"), true);
    return QString();
  }
}

QString DecryptWithPasswordUTF8(const QString& Text, const QString& Password) {
  try {
    return Decrypt128NetCompUTF8(Text, Password);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[DecryptWithPasswordUTF8] EX unknown exception"), true);
    return QString();
  }
}

QString DecryptOldIniPassword(const QString& Text) { return DecryptWithPassword(Text, kOldIniPassword); }

QString GetMachineGuid() { return corvane::platform::machineGuid(); }

// The suffix and the GUID both feed the AES key: a change to either makes every text encrypted
// with the earlier machine key unreadable.
QString GetMachineKey() { return GetMachineGuid() + kMachineKeySuffix; }

QString EncryptWithMachineKey(const QString& Text) { return Encrypt128NetComp(Text, GetMachineKey()); }

QString DecryptWithMachineKey(const QString& Text) { return Decrypt128NetComp(Text, GetMachineKey()); }

QString ScrambleToHex(const QString& Text) {
  QString out;
  out.reserve(Text.size() * 2);
  for (qsizetype i = 0; i < Text.size(); ++i) {
    // Only the low eight bits survive, so U+0142 would come back as U+0042. The table byte depends
    // on the character's position and repeats after eight characters.
    const unsigned v = (Text[i].unicode() & 0xffu) ^ kScrambleTable[static_cast<size_t>(i % 8)];
    // Padding to two digits keeps each character at a fixed width, which UnscrambleFromHex relies
    // on when it cuts the text into pairs.
    out += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

QString UnscrambleFromHex(const QString& Hex) {
  QString out;
  out.reserve(Hex.size() / 2);
  for (qsizetype i = 0; i + 1 < Hex.size(); i += 2) {
    bool ok = false;
    const unsigned v = Hex.mid(i, 2).toUInt(&ok, 16);
    // toUInt alone would accept a pair with a sign or a blank, such as "+5"; the character tests
    // refuse those.
    if (!ok || !Hex[i].isLetterOrNumber() || !Hex[i + 1].isLetterOrNumber())
      throw std::invalid_argument("'" + Hex.mid(i, 2).toStdString() + "' is not a valid hexadecimal value");
    // Two digits make one character, so i / 2 is the position that ScrambleToHex used: the pair at
    // i = 18 belongs to character 9 and takes table entry 1.
    out.append(QChar(static_cast<char16_t>(v ^ kScrambleTable[static_cast<size_t>((i / 2) % 8)])));
  }
  return out;
}

// An empty text still has a digest, so an empty result means that hashing failed.
QString MD5Hex(const QString& Text) {
  try {
    return hexUpper(digest(EVP_md5(), Text.toUtf8()));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[MD5Hex] EX ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

QString SHA256Hex(const QString& Text) {
  try {
    return hexUpper(digest(EVP_sha256(), Text.toUtf8()));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[SHA256Hex] EX ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

QString SHA256HexLoadingSSL(const QString& Text) { return SHA256Hex(Text); }

QString Base64EncodeBytes(const QByteArray& Bytes) { return QString::fromLatin1(Bytes.toBase64()); }

// Empty input and damaged input both give empty bytes; a caller that must tell them apart has to
// look at Text itself.
QByteArray Base64DecodeToBytes(const QString& Text) {
  const auto decoded = QByteArray::fromBase64Encoding(Text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  return decoded ? *decoded : QByteArray();
}
