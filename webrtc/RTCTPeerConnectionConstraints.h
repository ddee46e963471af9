#pragma once
// Connection constraints of the client component: become the options "OfferToReceiveAudio",
// "OfferToReceiveVideo" (mandatory) and "DtlsSrtpKeyAgreement" (optional) on activation.

#include "RTCPersistent.h"

class TPeerConnectionConstraints : public TPersistent {
 public:
  bool ReceiveAudio = true;
  bool ReceiveVideo = true;
  bool DtlsSrtpKeyAgreement = true;

  void Assign(const TPersistent& Source) override;
  QString ClassName() const override { return QStringLiteral("TPeerConnectionConstraints"); }
};
