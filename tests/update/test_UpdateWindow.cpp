// The update on the window's About page: the version check with its texts and buttons, the
// download and unpacking behind the Update button, the updater's start behind Relaunch, the
// silent run, and the version check of the unattended update.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "../mainwindow/MainFormTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_AboutUpdatePanel.h"
#include "UN_AutoUpdate.h"
#include "UN_LanguageFunction.h"
#include "UpdateTestSupport.h"

using namespace corvane::test;
using namespace corvane::test::update;

// The leak sanitizer looks this function up by its exact C name and ignores leaks whose stack
// matches one of the patterns. In a build without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_bAppTerminating = false;
    GV_bStartedByService = false;
    GV_bIsRebranded = false;
    GV_bBetaChannel = false;
    GV_LatestVersion.set({});
    servers_.Apply();
    GV_ProgramVersion.Major = 4;
    GV_ProgramVersion.Minor = 8;
    GV_ProgramVersion.Release = 0;
    GV_ProgramVersion.Build = 1;
    saved_ = GF_UpdaterStarter();
    GF_UpdaterStarter() = [this](const QString& program, const QStringList& args) {
      started_.push_back({program, args});
      return true;
    };
    form_ = TPrimaryForm::Create(svc_.make());
    panel_ = form_->AboutUpdatePanel();
  }
  // The starter is restored first because the recorder refers to this fixture. The form is then
  // released while the services and message boxes it was given still exist.
  void TearDown() override {
    GF_UpdaterStarter() = saved_;
    form_->hide();
    form_.reset();
  }
  QString label() const { return panel_->scGPLabel_MessageUpdate->text(); }
  QPushButton* button() const { return panel_->scGPButton_Update; }
  // Publishes an archive together with a version reply that carries its matching digest, so the
  // update can succeed. The path is fixed, and a second call replaces the archive.
  void serveUpdate(const QString& number, int priority = 1) {
    const QByteArray zip = MakeArchive({{QStringLiteral("QXAutoUpdater"), QByteArray("updater")}});
    servers_.Serve("/u.zip", zip.toStdString());
    servers_.SetVersion(number, servers_.FileUrl("/u.zip"), Sha256Hex(zip), priority);
  }

  ProgramRoot root_;
  UpdateServers servers_;
  RecordingServices svc_;
  ScriptedMessageBoxes boxes_;
  std::shared_ptr<TPrimaryForm> form_;
  // Borrowed from form_, so it must be fetched again whenever form_ is replaced.
  TAboutUpdatePanel* panel_ = nullptr;
  std::function<bool(const QString&, const QStringList&)> saved_;
  std::vector<std::pair<QString, QStringList>> started_;
};

}  // namespace

TEST_F(UpdateWindow, CheckShowsWhatTheServerHas) {
  struct Case {
    const char* number;
    int priority;
    bool beta;
    QString text, caption;
    bool buttonPanel, doUpdate;
  } cases[] = {
      {"4.9.0.0", 1, false, QStringLiteral("Version 4.9.0.0 (01/12/2026) available (mandatory)"), QStringLiteral("Update"), true, true},
      {"4.9.0.0", 2, false, QStringLiteral("Version 4.9.0.0 (01/12/2026) available (recommended)"), QStringLiteral("Update"), true, true},
      {"4.9.0.0", 1, true, QStringLiteral("Version 4.9.0.0 (01/12/2026) available (Beta)"), QStringLiteral("Update"), true, true},
      {"4.7.0.0", 2, false, QStringLiteral("Version 4.7.0.0 (01/12/2026) available (recommended)"), QStringLiteral("Downgrade"), true, false},
      {"4.8.0.1", 1, false, QStringLiteral("Corvane Remote is up to date"), QStringLiteral("Update"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // A form that has found a newer version does not ask the server again, so each row needs a new
    // one to see its own reply.
    form_ = TPrimaryForm::Create(svc_.make());
    panel_ = form_->AboutUpdatePanel();
    servers_.SetVersion(QString::fromLatin1(c.number), QStringLiteral("https://127.0.0.1/u.zip"), QString(), c.priority, c.beta);
    form_->CheckForUpdate();
    EXPECT_EQ(label(), c.text);
    EXPECT_EQ(button()->text(), c.caption);
    // The panel is collapsed by width and not hidden, so a maximum width of 0 means that no button
    // is offered.
    EXPECT_EQ(panel_->scGPPanel_ButtonUpdate->maximumWidth() > 0, c.buttonPanel);
    // isHidden reports the button's own state; isVisible would also depend on whether the window
    // is on screen.
    EXPECT_EQ(!form_->DoUpdateButton()->isHidden(), c.doUpdate);
    // The progress ends at 100 whatever the check found, also when there is nothing to install.
    EXPECT_EQ(panel_->scGPCircledProgressBar_Update->value(), 100);
  }
}

// A failed check has its own text and offers no button, and the unattended check must refuse as
// well, since no version is known.
TEST_F(UpdateWindow, AServerThatDoesNotAnswerIsNotReportedAsUpToDate) {
  servers_.FailVersion();
  form_->CheckForUpdate();
  EXPECT_EQ(label(), QStringLiteral("Unable to check for updates"));
  EXPECT_EQ(button()->text(), QStringLiteral("Update"));
  EXPECT_EQ(panel_->scGPPanel_ButtonUpdate->maximumWidth(), 0);
  QString link;
  EXPECT_FALSE(form_->UnattendedControlUpdate(link));
}

TEST_F(UpdateWindow, ANewerVersionFoundIsNotAskedForAgain) {
  servers_.SetVersion(QStringLiteral("4.9.0.0"), QStringLiteral("https://127.0.0.1/u.zip"));
  form_->CheckForUpdate();
  // The count is taken before the second check, so the comparison below shows that the label was
  // kept without another request.
  const int asked = servers_.VersionRequests();
  EXPECT_EQ(asked, 1);
  form_->CheckForUpdate();
  EXPECT_EQ(servers_.VersionRequests(), asked);
  EXPECT_EQ(label(), QStringLiteral("Version 4.9.0.0 (01/12/2026) available (mandatory)"));
}

TEST_F(UpdateWindow, UpdateThenRelaunchStartsTheUpdaterOnce) {
  serveUpdate(QStringLiteral("4.9.0.0"));
  form_->CheckForUpdate();
  // The first click downloads and unpacks, then turns the button into Relaunch. The updater must
  // not start yet, which the empty recorder confirms.
  button()->click();
  EXPECT_EQ(label(), QStringLiteral("Nearly up-to-date! Relaunch Corvane Remote to finish update"));
  EXPECT_EQ(button()->text(), QStringLiteral("Relaunch"));
  EXPECT_EQ(panel_->UpdateTag, 1);
  EXPECT_TRUE(button()->isEnabled());
  EXPECT_TRUE(started_.empty());
  // A translated caption does not matter: the tag says the download is done.
  button()->setText(QStringLiteral("Riavvia"));
  button()->click();
  // Still one download after two clicks: the second one uses the unpacked files.
  EXPECT_EQ(servers_.Downloads("/u.zip"), 1);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].first, GF_UpdateWorkFolder() + QStringLiteral("QXAutoUpdater"));
  // The window's form has ten arguments where the console's has eight: a "0" and the current
  // language name are added at the end.
  EXPECT_EQ(started_[0].second,
            (QStringList{GV_AppPath, GV_AppExeName, QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("show"),
                         QStringLiteral("0"), QStringLiteral("CorvaneService"), QStringLiteral("CorvaneRemoteService.exe"),
                         QStringLiteral("0"), GV_sCurrentLanguageName}));
}

TEST_F(UpdateWindow, FailedDownloadIsShownAndStartsNoUpdater) {
  // Nothing is served at this path, so the version check succeeds and the download gets a 404.
  servers_.SetVersion(QStringLiteral("4.9.0.0"), servers_.FileUrl("/missing.zip"));
  form_->CheckForUpdate();
  button()->click();
  EXPECT_EQ(label(), QStringLiteral("There were errors in the download. Unable to proceed with the update."));
  EXPECT_EQ(button()->text(), QStringLiteral("Update"));
  // The tag must not become 1, because a further click would then be taken as Relaunch. A direct
  // launch is refused too, as no updater was unpacked.
  EXPECT_NE(panel_->UpdateTag, 1);
  EXPECT_FALSE(form_->LaunchAutoUpdater());
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateWindow, SilentRunLeavesThePageAsItWas) {
  serveUpdate(QStringLiteral("4.9.0.0"));
  form_->CheckForUpdate();
  const QString before = label();
  // With true the download and unpacking run as usual, but the label, caption and tag stay
  // untouched, so the page still offers Update and not Relaunch.
  EXPECT_TRUE(form_->RunAutoUpdate(true));
  EXPECT_EQ(label(), before);
  EXPECT_EQ(button()->text(), QStringLiteral("Update"));
  EXPECT_NE(panel_->UpdateTag, 1);
}

TEST_F(UpdateWindow, UnattendedSequenceStopsAtTheFirstFailedStep) {
  const QByteArray zip = MakeArchive({{QStringLiteral("QXAutoUpdater"), QByteArray("updater")}});
  servers_.Serve("/u.zip", zip.toStdString());
  servers_.Serve("/damaged.zip", zip.left(zip.size() / 2).toStdString());
  // One row succeeds and the others stop at different steps: a digest that does not match, an
  // archive that cannot be unpacked, and a version older than the running one. The damaged row has
  // no digest, so it gets as far as unpacking.
  struct Case {
    const char* number;
    std::string path;
    QString sha;
    bool started;
  } cases[] = {{"4.9.0.0", "/u.zip", Sha256Hex(zip), true},
               {"4.9.0.0", "/u.zip", Sha256Hex("other"), false},
               {"4.9.0.0", "/damaged.zip", QString(), false},
               {"4.7.0.0", "/u.zip", Sha256Hex(zip), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number + c.path);
    started_.clear();
    // Cleared for each row, since a "socket:stop" from the successful first one would otherwise be
    // found in the later ones.
    svc_.trace.clear();
    servers_.SetVersion(QString::fromLatin1(c.number), servers_.FileUrl(c.path), c.sha);
    int cleanUps = 0;
    EXPECT_EQ(form_->RunUnattendedUpdate([&] { ++cleanUps; }), c.started);
    EXPECT_EQ(started_.size(), c.started ? 1u : 0u);
    // The clean-up callback runs once when the updater is started and not at all when a step
    // fails, so a failed update leaves the caller's state alone.
    EXPECT_EQ(cleanUps, c.started ? 1 : 0);
    // The computer leaves the server only for an updater that is in place.
    EXPECT_EQ(svc_.trace.has(QStringLiteral("socket:stop")), c.started);
  }
}

TEST_F(UpdateWindow, UnattendedUpdateNeverGoesBack) {
  struct Case {
    const char* number;
    bool taken;
  } cases[] = {{"4.9.0.0", true}, {"4.8.0.1", true}, {"4.7.9.9", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    started_.clear();
    serveUpdate(QString::fromLatin1(c.number));
    QString link;
    EXPECT_EQ(form_->UnattendedControlUpdate(link), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(link, servers_.FileUrl("/u.zip"));
    // The accepted rows go through download and launch as well, so reinstalling the same version
    // must work to the end.
    EXPECT_TRUE(form_->RunAutoUpdate(true));
    EXPECT_TRUE(form_->LaunchAutoUpdater());
    EXPECT_EQ(started_.size(), 1u);
  }
}
