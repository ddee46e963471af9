// Encryption and hashing helpers against fixed vectors. The AES vectors were produced
// independently with the openssl command line (SHA-256 of the UTF-16LE password, first 16
// bytes as AES-128 key, CBC, zero IV, PKCS#7, UTF-16LE plain text).
#include <gtest/gtest.h>

#include <QString>

#include <stdexcept>

#include "TempRoot.h"
#include "UN_EncryptionHashingNetComp.h"

namespace {

struct DigestCase {
  const char* text;
  const char* md5;
  const char* sha256;
};

TEST(CryptoDigests, KnownVectorsInUpperCase) {
  const DigestCase cases[] = {
      {"abc", "900150983CD24FB0D6963F7D28E17F72",
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"", "D41D8CD98F00B204E9800998ECF8427E",
       "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MD5Hex(QString::fromUtf8(c.text)), QLatin1String(c.md5)) << c.text;
    EXPECT_EQ(SHA256Hex(QString::fromUtf8(c.text)), QLatin1String(c.sha256)) << c.text;
  }
  // UTF-8 bytes are hashed: "é" is C3 A9.
  EXPECT_EQ(SHA256Hex(QString::fromUtf8("\xc3\xa9")), SHA256Hex(QString(QChar(0xe9))));
}

struct AesCase {
  const char* plain;
  const char* password;
  const char* base64;
};

TEST(CryptoNetComp, FixedVectorsMatchTheWindowsDerivation) {
  const AesCase cases[] = {
      {"Hello, Corvane!", "Q#rT%aHwepd;u&G^3", "mM95g4jCS1pEEhRnxkJ95KXTb19ryxw1mzrZ/C3cFQs="},
      {"abcd", "Q#rT%aHwepd;u&G^3", "trICTe5GYqbEPgCa8dLCAQ=="},
      {"Gr\xc3\xbc\xc3\x9f" "e 12345678", "p\xc3\xa4sswort", "PQPzjwOYJ8Ld7EkgVkrYcRJvxo2WSt6t8TbUdmZL/SA="},
  };
  for (const auto& c : cases) {
    const QString plain = QString::fromUtf8(c.plain);
    const QString pw = QString::fromUtf8(c.password);
    EXPECT_EQ(Encrypt128NetComp(plain, pw), QLatin1String(c.base64)) << c.plain;
    EXPECT_EQ(Decrypt128NetComp(QLatin1String(c.base64), pw), plain) << c.plain;
  }
  EXPECT_EQ(kInvitationCodePassword.size(), 17);
  EXPECT_EQ(kRebrandingPassword.size(), 21);
  EXPECT_EQ(kOldIniPassword.size(), 20);
}

TEST(CryptoNetComp, CipherLengthFollowsPkcs7Blocks) {
  // 4 characters = 8 bytes -> one block; 8 characters = 16 bytes -> a full padding block more.
  EXPECT_EQ(Base64DecodeToBytes(Encrypt128NetComp(QStringLiteral("abcd"), QStringLiteral("k"))).size(), 16);
  EXPECT_EQ(Encrypt128NetComp(QStringLiteral("abcd"), QStringLiteral("k")).size(), 24);
  EXPECT_EQ(Base64DecodeToBytes(Encrypt128NetComp(QStringLiteral("abcdefgh"), QStringLiteral("k"))).size(), 32);
}

TEST(CryptoNetComp, EmptyInputsAndWrongPasswords) {
  EXPECT_TRUE(Encrypt128NetComp(QString(), QStringLiteral("pw")).isEmpty());
  EXPECT_TRUE(Encrypt128NetComp(QStringLiteral("text"), QString()).isEmpty());
  EXPECT_TRUE(Decrypt128NetComp(QString(), QStringLiteral("pw")).isEmpty());
  const QString c = Encrypt128NetComp(QStringLiteral("secret value"), QStringLiteral("right"));
  EXPECT_TRUE(Decrypt128NetComp(c, QStringLiteral("wrong")).isEmpty());
  EXPECT_TRUE(Decrypt128NetComp(QStringLiteral("not base64 !!"), QStringLiteral("right")).isEmpty());
  EXPECT_TRUE(Decrypt128NetComp(c.left(c.size() - 8) + QStringLiteral("AAAAAAA="), QStringLiteral("right")).isEmpty());
  EXPECT_TRUE(DecryptWithPassword(c, QStringLiteral("wrong")).isEmpty());
}

TEST(CryptoNetComp, Utf8VariantReadsUtf8PlainBytes) {
  // Produced with: printf 'Grüße' | openssl enc -aes-128-cbc -K <key of "pässwort"> -iv 0...
  EXPECT_EQ(Decrypt128NetCompUTF8(QStringLiteral("RoV98x8LiB9DyV8czuSIoQ=="), QString::fromUtf8("p\xc3\xa4sswort")),
            QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
  EXPECT_TRUE(DecryptWithPasswordUTF8(QStringLiteral("RoV98x8LiB9DyV8czuSIoQ=="), QStringLiteral("other")).isEmpty());
}

TEST(CryptoMachineKey, RoundTripsOnThisMachineOnly) {
  corvane::test::TempRoot root;
  const QString key = GetMachineKey();
  EXPECT_EQ(key.size(), GetMachineGuid().size() + 2);
  EXPECT_TRUE(key.startsWith(GetMachineGuid()));
  const QString c = EncryptWithMachineKey(QStringLiteral("token-123"));
  EXPECT_EQ(DecryptWithMachineKey(c), QStringLiteral("token-123"));
  {
    corvane::test::TempRoot otherComputer;
    EXPECT_NE(GetMachineKey(), key);
    // Another computer cannot read it. (Mostly the padding check fails and the result is
    // empty, but a wrong key can pass it by chance and give garbage: never the token.)
    EXPECT_NE(DecryptWithMachineKey(c), QStringLiteral("token-123"));
  }
}

TEST(CryptoScramble, TableAndRoundTrip) {
  EXPECT_EQ(ScrambleToHex(QStringLiteral("AB")), QStringLiteral("1FDE"));
  // The ninth character uses table byte 0 again.
  EXPECT_EQ(ScrambleToHex(QStringLiteral("AAAAAAAAA")), QStringLiteral("1FDD46F2E0956EC71F"));
  EXPECT_TRUE(ScrambleToHex(QString()).isEmpty());
  QString all;
  for (int c = 1; c <= 0xff; ++c) all.append(QChar(c));
  EXPECT_EQ(UnscrambleFromHex(ScrambleToHex(all)), all);
  EXPECT_EQ(UnscrambleFromHex(QStringLiteral("1FDE7")), QStringLiteral("AB"));  // odd last digit ignored
  EXPECT_EQ(UnscrambleFromHex(QStringLiteral("1fde")), QStringLiteral("AB"));
  EXPECT_THROW(UnscrambleFromHex(QStringLiteral("1FZZ")), std::invalid_argument);
  EXPECT_THROW(UnscrambleFromHex(QStringLiteral("+1")), std::invalid_argument);
}

TEST(CryptoBase64, StandardAlphabetWithPadding) {
  EXPECT_EQ(Base64EncodeBytes(QByteArray("\xfb\xff", 2)), QStringLiteral("+/8="));
  EXPECT_EQ(Base64DecodeToBytes(QStringLiteral("+/8=")), QByteArray("\xfb\xff", 2));
  EXPECT_TRUE(Base64DecodeToBytes(QStringLiteral("-_8=")).isEmpty());
}

}  // namespace
