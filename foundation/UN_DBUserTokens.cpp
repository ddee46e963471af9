// TDBUser: login tokens, invitations, promotion messages and the restricted ID/IP list.
#include "UN_DBUser.h"
#include "UN_DBUserInternal.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

using namespace dbuser_detail;

namespace {

// The engine's lower() folds only A-Z; the user name is folded the same way so that a
// stored name always finds itself, whatever letters it holds.
QString asciiLower(const QString& s) {
  // Works on a copy and touches only A-Z, so "MÜller" becomes "mÜller". Folding more letters here
  // than the engine does would make the Username comparisons miss.
  QString out = s;
  for (QChar& c : out)
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
  return out;
}

// Stored 14-digit text as date-time value. An empty text (a null QVariant also reads as empty) and
// "0" both mean no date and give 0 without being parsed.
TDateTime storedDate(const QVariant& v) {
  const QString s = v.toString();
  return (s.isEmpty() || s == QLatin1String("0")) ? 0 : compactToDateTime(s);
}

}  // namespace

// Replaces the token of one user and scope by a delete followed by an insert. Failures are only
// logged, so the caller gets no sign that nothing was stored.
void TDBUser::InsertToken(const QString& user, const QString& token, int expired_in, const QString& scope) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[InsertToken] EX:", LogForm::Text, [&] {
    // Delete and insert share one transaction: if the insert throws, the rollback brings the
    // previous token back. tx is destroyed when the lambda unwinds, before runLogged closes the
    // query.
    WriteTransaction tx(dbRemote);
    qry.SetSQL(QStringLiteral("DELETE FROM Tokens WHERE lower(Username)=:username AND Scope=:scope"));
    // The name is folded on both sides of the comparison, while the insert below stores it as
    // given. "Anna" therefore replaces a row saved as "ANNA".
    qry.ParamByName(QStringLiteral("username"), asciiLower(user));
    qry.ParamByName(QStringLiteral("scope"), scope);
    execIgnoringErrors(qry);
    qry.SetSQL(QStringLiteral("INSERT INTO Tokens(Username,Token,Validity,Scope) VALUES (:username,:token,:validity,:scope)"));
    qry.ParamByName(QStringLiteral("username"), user);
    // Only the encrypted form reaches the table; GetToken and GetTokenRestApi undo it with
    // DecryptWithMachineKey.
    qry.ParamByName(QStringLiteral("token"), EncryptWithMachineKey(token));
    qry.ParamByName(QStringLiteral("validity"), expired_in);
    qry.ParamByName(QStringLiteral("scope"), scope);
    qry.ExecSQL();
    // Must stay the last step, because leaving the scope without it rolls both statements back.
    tx.Commit();
  });
}

// Gives an empty string when not connected, when no row matches and when the query fails, so
// callers cannot tell these cases apart. Validity is not looked at here.
QString TDBUser::GetToken(const QString& user, const QString& scope) {
  if (!Connected()) return QString();
  const QString stored = runLogged(qry, QString(), "[GetToken] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT Token FROM Tokens WHERE lower(Username)=:username AND Scope=:scope "));
    qry.ParamByName(QStringLiteral("username"), asciiLower(user));
    qry.ParamByName(QStringLiteral("scope"), scope);
    qry.Open();
    return qry.Eof() ? QString() : text(qry, "Token");
  }, false);
  // Decryption happens after runLogged has closed the query, and is skipped when nothing was
  // found.
  return stored.isEmpty() ? QString() : DecryptWithMachineKey(stored);
}

// Works on the same rows as InsertToken, so for one user and scope either method replaces what the
// other stored. The difference is dtStart, which lets a reader place the validity in time.
void TDBUser::InsertTokenRestApi(const QString& user, const QString& token, int expired_in, const QString& scope) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[InsertTokenRestApi] EX:", LogForm::Text, [&] {
    WriteTransaction tx(dbRemote);
    qry.SetSQL(QStringLiteral("DELETE FROM Tokens WHERE lower(Username)=:username AND Scope=:scope"));
    qry.ParamByName(QStringLiteral("username"), asciiLower(user));
    qry.ParamByName(QStringLiteral("scope"), scope);
    execIgnoringErrors(qry);
    qry.SetSQL(QStringLiteral("INSERT INTO Tokens(Username,Token,Validity,Scope,dtStart) VALUES "
                              "(:username,:token,:validity,:scope, :dtStart)"));
    qry.ParamByName(QStringLiteral("username"), user);
    qry.ParamByName(QStringLiteral("token"), EncryptWithMachineKey(token));
    qry.ParamByName(QStringLiteral("validity"), expired_in);
    qry.ParamByName(QStringLiteral("scope"), scope);
    // Written as 14-digit text, the form that GetTokenRestApi hands to compactToDateTime.
    qry.ParamByName(QStringLiteral("dtStart"), compactNow());
    qry.ExecSQL();
    tx.Commit();
  });
}

// Returns token, validity and start together. The raw columns are first copied into Row, so that
// the query is already closed when the token is decrypted. Without a usable token the expiry and
// start fields keep their defaults.
CT_TTokenRestApiInfo TDBUser::GetTokenRestApi(const QString& user, const QString& scope) {
  CT_TTokenRestApiInfo info;
  if (!Connected()) return info;
  struct Row {
    QString token;
    qlonglong validity = 0;
    QVariant dtStart;
  };
  const Row row = runLogged(qry, Row{}, "[GetToken] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT Token,Validity,dtStart FROM Tokens WHERE lower(Username)=:username AND Scope=:scope "));
    qry.ParamByName(QStringLiteral("username"), asciiLower(user));
    qry.ParamByName(QStringLiteral("scope"), scope);
    qry.Open();
    if (qry.Eof()) return Row{};
    return Row{text(qry, "Token"), integer(qry, "Validity"), qry.FieldByName(QStringLiteral("dtStart"))};
  }, false);
  if (row.token.isEmpty()) return info;
  info.sToken = DecryptWithMachineKey(row.token);
  // An empty result of the decryption is treated like a missing row: validity and start are not
  // filled in for a token that cannot be used.
  if (info.sToken.isEmpty()) return info;
  info.iToken_expires = static_cast<int32_t>(row.validity);
  // InsertToken does not supply dtStart, so the text may be empty; the start then keeps its
  // default.
  if (!row.dtStart.toString().isEmpty()) info.dToken_start = compactToDateTime(row.dtStart.toString());
  return info;
}

// Keeps one invitation per sender: the row with this remoteIdFrom is updated if there is one,
// otherwise inserted. True is returned only after the commit; an exception is logged and gives
// false.
bool TDBUser::InsertInviteToSession(const QString& id, const QString& code, const QString& note,
                                    const QString& remoteIdFrom, TDateTime dtScad, const QString& inv_AllowFileSharing,
                                    const QString& inv_AllowOnlyVieving, const QString& inv_ShareClipboard,
                                    const QString& inv_NeedApprovation) {
  return runLogged(qry, false, "[TDBUser.InsertInviteToSession]", LogForm::ClassName, [&] {
    // Opened before the count, since the write lock keeps another connection from adding a row for
    // the same sender between the SELECT and the write.
    WriteTransaction tx(dbRemote);
    qry.SetSQL(QStringLiteral("SELECT COUNT(*) as N FROM InviteToSession WHERE remoteIdFrom=:remoteIdFrom "));
    qry.ParamByName(QStringLiteral("remoteIdFrom"), remoteIdFrom);
    qry.Open();
    const bool none = integer(qry, "N") < 1;
    // Both statements use the same parameter names, so the single block of bindings below serves
    // either. A column added to one needs adding to the other.
    qry.SetSQL(none ? QStringLiteral("INSERT INTO InviteToSession(id, code, note, remoteIdFrom, dtScad, arrivalDate, "
                                     "viewed, allowFileSharing, allowOnlyVieving, shareClipboard, needApprovation) "
                                     "VALUES (:id, :code, :note, :remoteIdFrom, :dtScad, :arrivalDate, :viewed, "
                                     ":allowFileSharing, :allowOnlyVieving, :shareClipboard, :needApprovation)")
                    : QStringLiteral("UPDATE InviteToSession  SET  id=:id,  code=:code,  note=:note , dtScad=:dtScad,  "
                                     "arrivalDate=:arrivalDate, viewed=:viewed,  allowFileSharing=:allowFileSharing,  "
                                     "allowOnlyVieving=:allowOnlyVieving,  shareClipboard=:shareClipboard,  "
                                     "needApprovation=:needApprovation  WHERE remoteIdFrom=:remoteIdFrom"));
    qry.ParamByName(QStringLiteral("id"), id);
    qry.ParamByName(QStringLiteral("code"), code);
    qry.ParamByName(QStringLiteral("note"), note);
    qry.ParamByName(QStringLiteral("remoteIdFrom"), remoteIdFrom);
    // Stored in the same fixed-width form as compactNow(), because the queries compare the two
    // directly: "20240131090000" sorts before "20240201080000", just as the dates do.
    qry.ParamByName(QStringLiteral("dtScad"), compact(fromDateTime(dtScad)));
    qry.ParamByName(QStringLiteral("arrivalDate"), compactNow());
    // An update also resets this flag, so a repeated invitation from a sender shows up as unread
    // again even if the earlier one had been viewed.
    qry.ParamByName(QStringLiteral("viewed"), 0);
    qry.ParamByName(QStringLiteral("allowFileSharing"), inv_AllowFileSharing);
    qry.ParamByName(QStringLiteral("allowOnlyVieving"), inv_AllowOnlyVieving);
    qry.ParamByName(QStringLiteral("shareClipboard"), inv_ShareClipboard);
    qry.ParamByName(QStringLiteral("needApprovation"), inv_NeedApprovation);
    qry.ExecSQL();
    tx.Commit();
    return true;
  });
}

// Lists the invitations that are neither viewed nor expired. The query sets no order. The list
// lives outside the lambda, so if reading fails halfway, the rows read up to then are still
// returned.
QList<CT_PInboxInvite> TDBUser::GetAllInboxInvite() {
  QList<CT_PInboxInvite> out;
  if (!Connected()) return out;
  runLoggedVoid(qry, "[TDBUser.GetAllInboxInvite]", LogForm::ClassName, [&] {
    qry.SetSQL(QStringLiteral("SELECT id,  code, note ,remoteIdFrom,arrivalDate,viewed,  allowFileSharing, "
                              "allowOnlyVieving, shareClipboard, needApprovation  FROM InviteToSession WHERE "
                              "dtScad > :dtScad AND viewed = 0"));
    // The comparison is strict: an invitation whose dtScad equals the current second is no longer
    // listed.
    qry.ParamByName(QStringLiteral("dtScad"), compactNow());
    for (qry.Open(); !qry.Eof(); qry.Next()) {
      // Each row gets its own object; sharing one would make all list entries show the last row.
      auto r = std::make_shared<InboxInvite>();
      r->id = text(qry, "id");
      r->code = text(qry, "code");
      r->note = text(qry, "note");
      r->remoteIdFrom = text(qry, "remoteIdFrom");
      r->arrivalDate = storedDate(qry.FieldByName(QStringLiteral("arrivalDate")));
      r->viewed = static_cast<int32_t>(integer(qry, "viewed"));
      r->allowFileSharing = text(qry, "allowFileSharing");
      r->allowOnlyVieving = text(qry, "allowOnlyVieving");
      r->shareClipboard = text(qry, "shareClipboard");
      r->needApprovation = text(qry, "needApprovation");
      out.append(r);
    }
  });
  return out;
}

// Uses the same two conditions as GetAllInboxInvite, and they must change together or the number
// will not match the list. A result of 0 can also mean no connection or a logged error.
int TDBUser::CountNotViewedInvite() {
  if (!Connected()) {
    GF_WriteLog(QStringLiteral("[TDBUser.CountNotViewedInvite] db not connected "));
    return 0;
  }
  return runLogged(qry, 0, "[TDBUser.CountNotViewedInvite] error ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM InviteToSession WHERE viewed = 0 AND dtScad > :dtScad "));
    qry.ParamByName(QStringLiteral("dtScad"), compactNow());
    qry.Open();
    return static_cast<int>(integer(qry, "N"));
  });
}

namespace {

// One statement with at most one text parameter; True when it ran.
bool runInviteStatement(TDBQuery& q, const char* prefix, const QString& sql, const char* param = nullptr,
                        const QString& value = QString()) {
  // True tells that the statement raised no error, not that it changed a row. With param left null
  // nothing is bound, which suits statements without a placeholder. A lone statement needs no
  // WriteTransaction around it.
  return runLogged(q, false, prefix, LogForm::ClassName, [&] {
    q.SetSQL(sql);
    if (param) q.ParamByName(QLatin1String(param), value);
    q.ExecSQL();
    return true;
  });
}

}  // namespace

// The row stays in the table but drops out of GetAllInboxInvite and CountNotViewedInvite. An
// unknown id also gives true, since an UPDATE that matches nothing is no error.
bool TDBUser::UpdateInviteAsViewed(const QString& id) {
  if (!Connected()) return false;
  return runInviteStatement(qry, "[TDBUser.UpdateInviteAsViewed]",
                            QStringLiteral("UPDATE InviteToSession SET viewed = 1 WHERE id = :id"), "id", id);
}

bool TDBUser::DeleteInviteById(const QString& id) {
  if (!Connected()) return false;
  return runInviteStatement(qry, "[TDBUser.DeleteInviteById]", QStringLiteral("DELETE FROM InviteToSession WHERE id = :id"),
                            "id", id);
}

// Has no condition, so unread invitations that are still valid go too.
bool TDBUser::DeleteAllInvite() {
  if (!Connected()) return false;
  return runInviteStatement(qry, "[TDBUser.DeleteAllInvite]", QStringLiteral("DELETE FROM InviteToSession"));
}

// Removes expired rows whether viewed or not. The test is strictly "before now": a row expiring in
// this very second survives until a later call, though GetAllInboxInvite already hides it.
bool TDBUser::DeleteExpiredInvite() {
  GF_WriteLog(QStringLiteral("[TDBUser.DeleteExpiredInvite] before execute"), true);
  return runInviteStatement(qry, "[TDBUser.DeleteExpiredInvite]",
                            QStringLiteral("DELETE FROM InviteToSession WHERE dtScad < :dtScad "), "dtScad", compactNow());
}

// Counts one more display of a message: the first call for an id inserts it with 1, the second
// makes it 2. LastTimeShown is renewed each time.
bool TDBUser::UpdateMarketingMessage(const QString& id) {
  if (!Connected()) return false;
  return runLogged(qry, false, "[TDBUser.UpdateMarketingMessage]", LogForm::ClassName, [&] {
    // Covers both the check and the write, so two writers cannot both find the id missing and
    // insert it.
    WriteTransaction tx(dbRemote);
    qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM MarketingMessage WHERE id=:id "));
    qry.ParamByName(QStringLiteral("id"), id);
    qry.Open();
    const bool none = integer(qry, "N") < 1;
    qry.SetSQL(none ? QStringLiteral("INSERT INTO MarketingMessage(id, NumberTimesDisplayed, LastTimeShown) VALUES "
                                     "(:id, 1, :LastTimeShown)")
                    : QStringLiteral("UPDATE MarketingMessage SET NumberTimesDisplayed = NumberTimesDisplayed + 1, "
                                     "LastTimeShown = :LastTimeShown WHERE id = :id"));
    qry.ParamByName(QStringLiteral("id"), id);
    qry.ParamByName(QStringLiteral("LastTimeShown"), compactNow());
    GF_WriteLog(QStringLiteral("[TDBUser.UpdateMarketingMessage] before execute"));
    qry.ExecSQL();
    tx.Commit();
    return true;
  });
}

// Returns the display record of every stored message, in no set order. As with the invitations,
// rows read before an error are kept in the result.
QList<CT_PMarketingMessagesShown> TDBUser::GetAllMarketingMessage() {
  QList<CT_PMarketingMessagesShown> out;
  if (!Connected()) return out;
  runLoggedVoid(qry, "[TDBUser.GetAllMarketingMessage]", LogForm::ClassName, [&] {
    qry.SetSQL(QStringLiteral("SELECT id, NumberTimesDisplayed, LastTimeShown FROM MarketingMessage"));
    for (qry.Open(); !qry.Eof(); qry.Next()) {
      auto r = std::make_shared<MarketingMessageShown>();
      r->id = text(qry, "id");
      r->NumberTimesDisplayed = static_cast<int32_t>(integer(qry, "NumberTimesDisplayed"));
      // A message without a stored time gets 0 here.
      r->LastTimeShown = storedDate(qry.FieldByName(QStringLiteral("LastTimeShown")));
      out.append(r);
    }
  });
  return out;
}

// Gives two separate results: the return value is the on/off switch from Configs, and list
// receives the entries even when the switch is off. False can also mean no connection or an error,
// in which case list may be empty or partly filled.
bool TDBUser::LoadRestrictedIDIP(QStringList& list) {
  list.clear();
  if (!Connected()) return false;
  return runLogged(qry, false, "[TDBUser.LoadRestrictedIDIP]", LogForm::ClassName, [&] {
    qry.SetSQL(QStringLiteral("SELECT NValue FROM Configs WHERE Key=:key "));
    qry.ParamByName(QStringLiteral("key"), QStringLiteral("ConnectionRestricted"));
    qry.Open();
    // A missing row counts as off, and so does any number other than 1. The switch has to be read
    // here, before SetSQL reuses the same query for the list.
    const bool on = !qry.Eof() && qry.FieldByName(QStringLiteral("NValue")).toDouble() == 1;
    qry.SetSQL(QStringLiteral("SELECT idip FROM connection_restrictions WHERE access = 1"));
    for (qry.Open(); !qry.Eof(); qry.Next()) list.append(text(qry, "idip"));
    return on;
  });
}

// Empties the table whatever the access value of a row; the ConnectionRestricted switch in Configs
// is left as it was.
bool TDBUser::ResetRestrictedIDIP() {
  if (!Connected()) return false;
  return runInviteStatement(qry, "[TDBUser.ResetRestrictedIDIP]", QStringLiteral("DELETE FROM connection_restrictions"));
}

// Adds one row without looking for an existing one, so replacing a list means calling
// ResetRestrictedIDIP first. Allowed is stored as given, and LoadRestrictedIDIP picks up only rows
// where it is 1.
bool TDBUser::InsertRestrictedIDIP(const QString& IDIP, int Allowed) {
  if (!Connected()) return false;
  return runLogged(qry, false, "[TDBUser.InsertRestrictedIDIP]", LogForm::ClassName, [&] {
    qry.SetSQL(QStringLiteral("INSERT INTO connection_restrictions(idremote,idip, access ) VALUES (:idremote, :idip, :access )"));
    qry.ParamByName(QStringLiteral("idremote"), GV_IDRemote.get());
    qry.ParamByName(QStringLiteral("idip"), IDIP);
    qry.ParamByName(QStringLiteral("access"), Allowed);
    qry.ExecSQL();
    return true;
  });
}
