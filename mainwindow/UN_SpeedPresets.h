#pragma once
// The connection-speed presets of incoming connections ("SpeedSetTuning") and the default
// video codec ("VideoCodec"): the combos' items, the stored forms and the levels in use.

#include <QString>

#include <atomic>

#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_HostVars.h"  // GV_StreamingQuality
#include "UN_LanguageFunction.h"

class QComboBox;

struct TSpeedPreset {
  const char* Caption;  // English caption, the key of its translation
  int Image;
  const char* Stored;   // "SpeedSetTuning" text
  int Number;           // "SpeedSetTuning" number
  TQXTCVideoQualty Level;
};

// The four presets in the order of the combo; the item chosen when the key is missing.
inline constexpr TSpeedPreset kSpeedPresets[4] = {
    {LF_TEXT("Best responsiveness (slow connections)"), 3, "VQ_Poor", 0, TQXTCVideoQualty::VQ_Poor},
    {LF_TEXT("Higher frame rate (smoother)"), 0, "VQ_Highest", 0, TQXTCVideoQualty::VQ_Highest},
    {LF_TEXT("Balanced between frame rate and quality"), 1, "VQ_Medium", 1, TQXTCVideoQualty::VQ_Medium},
    {LF_TEXT("Higher video quality (sharper)"), 2, "VQ_Lower", 2, TQXTCVideoQualty::VQ_Lower},
};
inline constexpr int kSpeedPresetMissing = 2;

// The codec announced in the peer messages.
extern std::atomic<TVideoCodec> GV_DefaultVideoCodec;

// Fills the combo: item 0 translated, items 1 to 3 in English (a language change translates
// them); each item keeps its English caption as data.
void CreateSpeedMenu(QComboBox* Combo);
// Translates every item again from its English caption.
void SP_TranslateSpeedMenu(QComboBox* Combo);
// The item of a stored text (exact), -1 for another text; kSpeedPresetMissing when Present
// is false.
int SP_IndexOfStored(const QString& Stored, bool Present);

// The items of the codec combo and the codec of a caption ("VP9", "H264", "H265", "AV1",
// anything else H264).
inline constexpr const char* kVideoCodecItems[3] = {"H264", "VP9", "AV1"};
TVideoCodec SP_CodecOfCaption(const QString& Caption);
