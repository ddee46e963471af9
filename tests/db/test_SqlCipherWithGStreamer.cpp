// The encrypting engine must win over the plain system SQLite that GStreamer's libnice
// (through gupnp-igd and libsoup) brings into the process.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <sqlcipher/sqlite3.h>

#include <dlfcn.h>

#include "DbTestSupport.h"

namespace {

TEST(SqlCipherLink, EncryptsWhilePlainSqliteIsLoaded) {
  gst_init(nullptr, nullptr);
  // Load the ICE elements (and with them the plain SQLite) when they are installed, and the
  // plain SQLite itself with its symbols global, as a plug-in would.
  GstElement* nice = gst_element_factory_make("nicesrc", nullptr);
  if (nice) gst_object_unref(nice);
  void* plain = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(plain, nullptr) << "the system SQLite is expected on this platform";
  using VersionFn = const char* (*)();
  auto plainVersion = reinterpret_cast<VersionFn>(dlsym(plain, "sqlite3_libversion"));
  ASSERT_NE(plainVersion, nullptr);
  EXPECT_STRNE(plainVersion(), sqlite3_libversion()) << "our calls must reach the SQLCipher copy";

  dbtest::DbRoot r;
  auto db = r.open();
  ASSERT_EQ(r.lastError(), QString());
  dbtest::execRaw(r.file(), QByteArray(), "");  // nothing; keeps the helper linked
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->dbRemote, "PRAGMA cipher_version", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_GT(sqlite3_column_bytes(st, 0), 0);
  sqlite3_finalize(st);
  db->SetConfigValue(QStringLiteral("ComputerDescr"), QStringLiteral("MARKER_GST_4711"), 0);
  db.reset();
  EXPECT_FALSE(dbtest::hasPlainHeader(r.file()));
  EXPECT_FALSE(dbtest::fileBytes(r.file()).contains("MARKER_GST_4711"));
  gst_deinit();
}

}  // namespace
