#pragma once
// The text checks now live in core; this name stays only for the one caller not yet moved.
#include "core/text.h"
