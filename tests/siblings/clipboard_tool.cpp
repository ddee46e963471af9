// A program of the tests on an X display: "set <text>" puts the text on the clipboard and
// holds it until ended ("setfrompeer <text>" the same, marked as the program's own text from a
// peer, the way its windows put one there); "get <file>" writes the clipboard's text to the file (once there is
// one, at most 10 s) and ends.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  if (args[1] == QLatin1String("set")) {
    QApplication::clipboard()->setText(args[2]);
    return app.exec();
  }
  if (args[1] == QLatin1String("setfrompeer")) {
    auto* data = new QMimeData();
    data->setData(QStringLiteral("CorvaneRemote_DataObject"), QByteArray());
    data->setText(args[2]);
    QApplication::clipboard()->setMimeData(data);
    return app.exec();
  }
  int rounds = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty() && ++rounds < 200) return;
    // Written whole under another name first: the file shows only with all of its text.
    QFile out(args[2] + QStringLiteral(".part"));
    if (out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) == text.toUtf8().size() && out.flush()) {
      out.close();
      out.rename(args[2]);
    }
    app.quit();
  });
  timer.start(50);
  return app.exec();
}
