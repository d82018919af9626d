// The one place the widget library is compiled for the viewer's message type.
#include "ovido_app_pintra/widgets_msg.hpp"

OVIDO_WIDGETS_MSG()
