// The device interface lives beside the command record it carries.
#pragma once

#include "drives/cdc_request.h"
