#pragma once
// Data classes of the engine pack shared with the viewer.

#include <QColor>
#include <QString>

#include <cstdint>
#include <mutex>

// What a controller knows of a host. The session engine fills it from the host's answers on
// its threads while the viewer reads it: every field is read and written under one lock.
class THostPC {
 public:
  THostPC() = default;
  // Each argument into its field; the monitor count is 1.
  THostPC(const QString& id_remote, const QString& pwd_remote, const QString& pcName, const QString& pcDescription,
          const QString& ipaddress_lan, const QString& ipaddress_public, const QString& version_remote,
          const QString& country, const QString& os_version_number, const QString& os_version_full,
          const QString& organization_name, const QString& usrename, const QString& screen_width,
          const QString& screen_height, bool service_installed, bool ShareFiles)
      : _pcname(pcName),
        _pcdescription(pcDescription),
        _ipaddress_lan(ipaddress_lan),
        _ipaddress_public(ipaddress_public),
        _id_remote(id_remote),
        _password_remote(pwd_remote),
        _version_remote(version_remote),
        _country(country),
        _os_version_number(os_version_number),
        _os_version_full(os_version_full),
        _organization_name(organization_name),
        _username(usrename),
        _screen_width(screen_width),
        _screen_height(screen_height),
        _service_installed(service_installed),
        _ShareFiles(ShareFiles) {}
  THostPC(const THostPC&) = delete;
  THostPC& operator=(const THostPC&) = delete;
  QString getPCName() const { std::lock_guard l(FLock); return _pcname; }
  void setPCName(const QString& Value) { Store(_pcname, Value); }
  QString getPCDescription() const { std::lock_guard l(FLock); return _pcdescription; }
  void setPCDescription(const QString& Value) { Store(_pcdescription, Value); }
  QString getIpAddressLan() const { std::lock_guard l(FLock); return _ipaddress_lan; }
  void setIpAddressLan(const QString& Value) { Store(_ipaddress_lan, Value); }
  QString getIpAddressPublic() const { std::lock_guard l(FLock); return _ipaddress_public; }
  void setIpAddressPublic(const QString& Value) { Store(_ipaddress_public, Value); }
  QString getIdRemote() const { std::lock_guard l(FLock); return _id_remote; }
  void setIdRemote(const QString& Value) { Store(_id_remote, Value); }
  QString getGuidRemote() const { std::lock_guard l(FLock); return _guid_remote; }
  void setGuidRemote(const QString& Value) { Store(_guid_remote, Value); }
  QString getPasswordRemote() const { std::lock_guard l(FLock); return _password_remote; }
  void setPasswordRemote(const QString& Value) { Store(_password_remote, Value); }
  QString getVersionRemote() const { std::lock_guard l(FLock); return _version_remote; }
  void setVersionRemote(const QString& Value) { Store(_version_remote, Value); }
  QString getCountry() const { std::lock_guard l(FLock); return _country; }
  void setCountry(const QString& Value) { Store(_country, Value); }
  QString getLanguage() const { std::lock_guard l(FLock); return _language; }
  void setLanguage(const QString& Value) { Store(_language, Value); }
  QString getOsVersionNumber() const { std::lock_guard l(FLock); return _os_version_number; }
  void setOsVersionNumber(const QString& Value) { Store(_os_version_number, Value); }
  QString getOsVersionFull() const { std::lock_guard l(FLock); return _os_version_full; }
  void setOsVersionFull(const QString& Value) { Store(_os_version_full, Value); }
  QString getOrganizzationName() const { std::lock_guard l(FLock); return _organization_name; }
  void setOrganizzationName(const QString& Value) { Store(_organization_name, Value); }
  QString getUsername() const { std::lock_guard l(FLock); return _username; }
  void setUsername(const QString& Value) { Store(_username, Value); }
  QString getScreenWidth() const { std::lock_guard l(FLock); return _screen_width; }
  void setScreenWidth(const QString& Value) { Store(_screen_width, Value); }
  QString getScreenHeight() const { std::lock_guard l(FLock); return _screen_height; }
  void setScreenHeight(const QString& Value) { Store(_screen_height, Value); }
  bool getServiceInstalled() const { std::lock_guard l(FLock); return _service_installed; }
  void setServiceInstalled(bool Value) { std::lock_guard l(FLock); _service_installed = Value; }
  bool getIsOnBook() const { std::lock_guard l(FLock); return _is_onBook; }
  void setIsOnBook(bool Value) { std::lock_guard l(FLock); _is_onBook = Value; }
  QString getHashedPassword() const { std::lock_guard l(FLock); return _Hashed_password; }
  void setHashedPassword(const QString& Value) { Store(_Hashed_password, Value); }
  QString getDevice() const { std::lock_guard l(FLock); return _device; }
  void setDevice(const QString& Value) { Store(_device, Value); }
  QString getPcCpu() const { std::lock_guard l(FLock); return _pc_cpu; }
  void setPCCpu(const QString& Value) { Store(_pc_cpu, Value); }
  std::int64_t getPcRam() const { std::lock_guard l(FLock); return _pc_ram; }
  void setPCRam(std::int64_t Value) { std::lock_guard l(FLock); _pc_ram = Value; }
  bool getOnlyVieving() const { std::lock_guard l(FLock); return _only_viewing; }
  void setOnlyVieving(bool Value) { std::lock_guard l(FLock); _only_viewing = Value; }
  bool getNotAllowAddAddressbook() const { std::lock_guard l(FLock); return _not_allow_add_addressbook; }
  void setNotAllowAddAddressbook(bool Value) { std::lock_guard l(FLock); _not_allow_add_addressbook = Value; }
  int getNumMonitor() const { std::lock_guard l(FLock); return _num_monitor; }
  void setNumMonitor(int Value) { std::lock_guard l(FLock); _num_monitor = Value; }
  bool getShareFiles() const { std::lock_guard l(FLock); return _ShareFiles; }
  void setShareFiles(bool Value) { std::lock_guard l(FLock); _ShareFiles = Value; }

 private:
  void Store(QString& field, const QString& value) {
    QString next(value);
    std::lock_guard l(FLock);
    field.swap(next);
  }

  mutable std::mutex FLock;
  QString _pcname;
  QString _pcdescription;
  QString _ipaddress_lan;
  QString _ipaddress_public;
  QString _id_remote;
  QString _guid_remote;
  QString _password_remote;
  QString _version_remote;
  QString _country;
  QString _language;
  QString _os_version_number;
  QString _os_version_full;
  QString _organization_name;
  QString _username;
  QString _screen_width;
  QString _screen_height;
  bool _service_installed = false;
  bool _is_onBook = false;
  QString _Hashed_password;
  QString _device;
  QString _pc_cpu;
  std::int64_t _pc_ram = 0;
  bool _only_viewing = false;
  bool _not_allow_add_addressbook = false;
  int _num_monitor = 1;
  bool _ShareFiles = true;
};

// Colours and font of a viewer panel's status texts.
class TQXTC2D2Canvas_Options {
 public:
  QColor BackGroundColor = QColor(240, 240, 240);  // the system's button face
  QColor TextColor = QColor(0, 0, 0);
  QString TextFontFamily = QStringLiteral("Open sans");

  // Copies the three values of Source.
  void Assign(const TQXTC2D2Canvas_Options& Source) {
    BackGroundColor = Source.BackGroundColor;
    TextColor = Source.TextColor;
    TextFontFamily = Source.TextFontFamily;
  }
  friend bool operator==(const TQXTC2D2Canvas_Options&, const TQXTC2D2Canvas_Options&) = default;
};

// ---- Remote printing ------------------------------------------------------------------------

#include <QByteArray>

#include <memory>

class TPeer;

// One print file on either side of a session. The host reads it from its file in chunks of
// kPrintChunkSize bytes; the controller rebuilds it in memory chunk by chunk, each chunk
// checked against its MD5 text. Every member is guarded by the object's own lock.
class TTFileToPrint {
 public:
  static constexpr int kPrintChunkSize = 102400;
  // The chunk fields of the packet have three digits.
  static constexpr int kMaxChunks = 999;
  static constexpr std::int64_t kMaxFileSize = std::int64_t(kMaxChunks) * kPrintChunkSize;
  static constexpr int kIdLength = 18;

  // Host: the print file FileName, opened for reading, with a new id. Controller (IDFile
  // given): an empty file of FileSize bytes in ChunkTot chunks under the id it was told.
  // The caller looks at GetError() before using the object.
  TTFileToPrint(const std::shared_ptr<TPeer>& peer, const QString& IDFile, const QString& FileName,
                std::int64_t FileSize, int ChunkTot);
  ~TTFileToPrint();
  TTFileToPrint(const TTFileToPrint&) = delete;
  TTFileToPrint& operator=(const TTFileToPrint&) = delete;

  // Chunks of a file of Size bytes; 0 for an empty file.
  static int ChunkCount(std::int64_t Size);
  // A new id: one character of the alphabet at random and the local time "yyyyMMddhhmmsszzz".
  static QString NewId();
  // Whether Id can be an id of a print file: kIdLength letters and digits.
  static bool IsValidId(const QString& Id);
  // Saves a received print file in Folder (made with mode 0700 when missing) under a new name
  // of this computer's own, "Print_<local time>[_n].pdf", never one taken from the peer; the
  // file gets mode 0600 and never replaces another. The path, or empty with Error set.
  static QString SaveToFolder(const QString& Folder, const QByteArray& Data, QString& Error);
  // MD5 of the whole buffer as 32 upper-case hexadecimal digits.
  static QString GetBufferChecksum(const QByteArray& Stream);

  // The bytes of chunk numchunk (from 1), with their length, MD5 text and the percentage of
  // the file read after it; nothing on any failure.
  QByteArray GetChunk(int numchunk, int& size, QString& cheksum, int& perc);
  // Writes the next chunk at its offset and checks it against chechksum (exact text). True
  // and the position moves on only when the chunk is the next one, has the length its place
  // in the file gives it and matches; a chunk that fails its check marks the file failed.
  bool WriteChunk(int numchunk, const QString& chechksum, int dataLenght, const QByteArray& data);
  int GetPosition() const;
  bool Failed() const;
  // A copy of the rebuilt file.
  QByteArray Data() const;

  QString Id() const { return _id; }
  QString Title() const { return _Title; }
  QString Sender() const { return _Sender; }
  std::shared_ptr<TPeer> Peer() const { return _peer.lock(); }
  QString FileName() const { return _filename; }
  QString GetError() const { return _err; }
  std::int64_t FileSize() const { return _FileSize; }
  int ChunkTot() const { return _chunk_tot; }

 private:
  // Length of chunk numchunk in a file of _FileSize bytes; 0 outside the file.
  int ChunkLength(int numchunk) const;

  QString _id;
  QString _Title;
  std::weak_ptr<TPeer> _peer;
  QString _Sender;
  QString _filename;
  QString _err;
  std::int64_t _FileSize = 0;
  int _chunk_tot = 0;

  mutable std::mutex FLock;  // the members below
  int _FileR = -1;  // the print file, read with pread
  QByteArray _FileW;
  int _chunk = 0;
  bool _failed = false;
};
