// The device interface lives beside the command record it carries.
#pragma once

#include "drive_commands/cdc_request.h"
