#include "UN_MainFormFactory.h"

#include <cstdlib>

#include "MainForm.h"
#include "UN_GlobalFunctions.h"

TMainFormHandle CreatePrimaryFormForProgram() {
  // A restart ends this process through the window, on the main thread.
  GF_RestartHooks().Exit = [](int code) {
    if (auto form = PrimaryForm().lock())
      form->ExitFromAnyThread(code);
    else
      std::exit(code);
  };
  auto form = TPrimaryForm::Create(TMainFormServices::Program());
  TMainFormHandle h;
  h.Form = form;
  h.Widget = form.get();
  h.Shown = [](QWidget* w) {
    if (auto* f = qobject_cast<TPrimaryForm*>(w)) f->FormShow();
  };
  return h;
}
