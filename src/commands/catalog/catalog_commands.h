#pragma once
// The catalogue commands of listing, detail, statistics, previews, export, folder tree,
// removals and the size estimate, for the command table.

#include "commands/catalog/detail.h"
#include "commands/catalog/estimate.h"
#include "commands/catalog/export.h"
#include "commands/catalog/export_file.h"
#include "commands/catalog/folders.h"
#include "commands/catalog/list.h"
#include "commands/catalog/preview_stats.h"
#include "commands/catalog/regenerate.h"
#include "commands/catalog/removals.h"
#include "commands/catalog/stats.h"
