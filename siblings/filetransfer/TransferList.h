#pragma once
// The transfer list of the file-transfer viewer: one row per file, from the main program's
// FILETRANS lines (files this computer serves) and from the viewer's own transfer engine
// (files it sends to or fetches from the remote computer), with its progress and state.
// Rows are changed on the main thread only.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "QXTCInterfaces.h"

struct TTransferRow {
  QString Id, FileName, Destination, Peer;
  QString Operation;  // "SEND" or "RECEIVE"
  QString Status;     // "WAITING", "TRANSFERING", "COMPLETED", "VERIFING", "ERROR", "CANCELLED", "FILEINUSE"
  int Progress = 0;   // 0 to 100
  std::int64_t Size = 0;
  bool OnClipboard = false, DragDrop = false;
  bool Own = false;  // a transfer of the viewer's own engine
  bool Finished() const;
};

class TTransferList final : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { ColFile, ColProgress, ColStatus, ColSize, ColDirection, ColComputer, ColDestination, ColCount };
  explicit TTransferList(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // A FILETRANS line of the main program; false when it names no file.
  bool ApplyLine(const nlohmann::ordered_json& Line);
  // Events of the viewer's own engine.
  void Added(const QString& Id, const QString& Peer, std::int64_t Size, const QString& FileName,
             const QString& Destination, TTRansferType Type);
  void Bytes(const QString& Id, std::int64_t Done, std::int64_t Size);
  void Ended(const QString& Id, TQXTCFileTrasnferStatus Status);

  int Count() const { return int(FRows.size()); }
  const TTransferRow& Row(int i) const { return FRows[size_t(i)]; }
  // The captions and texts shown again in the current language.
  void LanguageChanged();
  int Find(const QString& Id) const;

  // What stopping the rows asks for: the ids for the own engine, and the lines for the main
  // program (ABORTDDF per drag-and-drop file, one ABORTCLIP for the clipboard files).
  struct TStop {
    QStringList OwnIds;
    std::vector<nlohmann::ordered_json> Lines;
  };
  TStop StopRows(const std::vector<int>& Rows) const;
  std::vector<int> UnfinishedRows() const;

  static QString StatusText(TQXTCFileTrasnferStatus Status);

 private:
  int Upsert(const QString& Id);
  void Changed(int Row);
  std::vector<TTransferRow> FRows;
};

// Draws the progress column as a bar.
class TProgressDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
