#include "base/settings.h"

namespace talvo {

RunSettings settings;

}  // namespace talvo
