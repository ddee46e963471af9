/*
 * Copies the three flags from a source of the same type; any other source goes to
 * TPersistent::Assign.
 */
#include "RTCTPeerConnectionConstraints.h"

void TPeerConnectionConstraints::Assign(const TPersistent& Source) {
  if (const auto* src = dynamic_cast<const TPeerConnectionConstraints*>(&Source)) {
    ReceiveAudio = src->ReceiveAudio;
    ReceiveVideo = src->ReceiveVideo;
    DtlsSrtpKeyAgreement = src->DtlsSrtpKeyAgreement;
    return;
  }
  TPersistent::Assign(Source);
}
