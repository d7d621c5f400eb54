// The format catalogue: every data range the capture and still pins can offer, the format list
// of each camera model, and the frame-rate table each format's entries come from.
#pragma once

#include "driver/device/context.h"
#include "driver/device/models.h"

// One format list as the stream information carries it.
struct FormatList {
  const KSDATAFORMAT* const* Formats;
  ULONG Count;
};

// What detection stores for a model: its format list (by OsClass where the model's list depends
// on the operating system), the frame-rate table and how formats map onto it.
struct CatalogueEntry {
  FormatList Lists[4];  // indexed by OsClass
  USHORT FrameRateStride;
  USHORT FormatGroups;
  const FrameRateEntry* FrameRateTable;
  USHORT FrameRateTableLength;
};

constexpr ULONG kDataRangeCount = 65;

// The catalogue entry of a model identified by its own probe (its row's entry).
const CatalogueEntry& ModelCatalogue(ULONG model);
// The entry of the bridge identifier family, chosen by the identifier the bridge reports.
const CatalogueEntry& BridgeFamilyCatalogue(ULONG identifier);

// Data range number `row` (1 to kDataRangeCount) of the catalogue.
const KS_DATARANGE_VIDEO& CatalogueRange(ULONG row);

// Stores the entry into the context: the list for `osClass` on both pins, the stride, the
// format groups, the table and its length.
VOID StoreCatalogueEntry(CamDeviceContext* ctx, const CatalogueEntry& entry, ULONG osClass);

// The frame-rate base of list position `position`: (stride - 1) * k + 1, where k counts formats
// within the position's group.
ULONG FrameRateBaseOf(ULONG position, ULONG listLength, ULONG stride, ULONG groups);
