#include "driver/camera/camera.h"

// Until the per-model mode tables land, only the mode every model records is stored.
NTSTATUS ProgramVideoMode(CamDeviceContext* ctx, LONG width, LONG height, USHORT bitCount) {
  ctx->BitCount = bitCount;
  ctx->BytesPerPixel = static_cast<USHORT>(bitCount / 8);
  ctx->FrameOffset = 0;
  ctx->Width = width;
  ctx->Height = height;
  return STATUS_SUCCESS;
}
