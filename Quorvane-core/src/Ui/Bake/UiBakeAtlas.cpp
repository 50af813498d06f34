#include "Ui/Bake/UiBake.h"
