#include "QXTCRenderPanelProxy.h"

TPanelFactory DefaultPanelFactory() { return NullPanelFactory(); }
