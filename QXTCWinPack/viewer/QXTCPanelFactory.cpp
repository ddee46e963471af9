/*
 * Picks the panel class by rendering mode: TOpenGLPaintPanel for rmOpenGL, TD2DPaintPanel for any
 * other value.
 */
#include "QXTCD2DUtils.h"
#include "QXTCOpenGLPanel.h"
#include "QXTCRenderPanelProxy.h"

TPanelFactory DefaultPanelFactory() {
  return [](TRenderingMode Mode, QWidget* Parent, std::weak_ptr<IWinViewer> Viewer) -> TPaintPanelBase* {
    if (Mode == TRenderingMode::rmOpenGL) return new TOpenGLPaintPanel(Parent, std::move(Viewer));
    return new TD2DPaintPanel(Parent, std::move(Viewer));
  };
}
