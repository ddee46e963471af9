/*
 * Fills and translates the preset combo and maps stored texts and codec captions to their values.
 * Combo item i is preset i, so one index serves both the list and the table.
 */
#include "UN_SpeedPresets.h"

#include <QComboBox>

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

std::atomic<TVideoCodec> GV_DefaultVideoCodec{TVideoCodec::H264};

void CreateSpeedMenu(QComboBox* Combo) {
  try {
    Combo->clear();
    for (int i = 0; i < 4; ++i) {
      const QString english = QString::fromLatin1(kSpeedPresets[i].Caption);
      Combo->addItem(i == 0 ? LF_TradStr(english) : english, english);
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.CreateSpeedMenu] - error: ") + QString::fromUtf8(e.what()), true);
  }
}

void SP_TranslateSpeedMenu(QComboBox* Combo) {
  // The previous blocking state is put back at the end, so a caller's own block survives.
  const bool blocked = Combo->blockSignals(true);
  for (int i = 0; i < Combo->count(); ++i) {
    const QString english = Combo->itemData(i).toString();
    if (!Combo->itemText(i).isEmpty() && !english.isEmpty()) Combo->setItemText(i, LF_TradStr(english));
  }
  Combo->blockSignals(blocked);
}

int SP_IndexOfStored(const QString& Stored, bool Present) {
  // A missing key gives item 2, whereas "vq_medium" matches nothing and gives -1.
  if (!Present) return kSpeedPresetMissing;
  for (int i = 0; i < 4; ++i)
    if (Stored == QLatin1String(kSpeedPresets[i].Stored)) return i;
  return -1;
}

TVideoCodec SP_CodecOfCaption(const QString& Caption) {
  // The match is case-sensitive: "vp9" ends as H264.
  if (Caption == QLatin1String("VP9")) return TVideoCodec::VP9;
  if (Caption == QLatin1String("H265")) return TVideoCodec::H265;
  if (Caption == QLatin1String("AV1")) return TVideoCodec::AV1;
  return TVideoCodec::H264;
}
