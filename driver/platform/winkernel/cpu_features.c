/* The processor model that the compiler's feature test (__builtin_cpu_supports) reads. The
 * user-mode build gets it from the compiler's runtime, filled in by a static constructor; the
 * kernel image has neither, and must not run AVX code outside the kernel's save and restore of
 * extended state anyway. So it is declared here with no features at all: every converter takes
 * its SSE2 or plain path. */
struct VidrelProcessorModel {
  unsigned int vendor;
  unsigned int type;
  unsigned int subtype;
  unsigned int features[1];
};

struct VidrelProcessorModel __cpu_model;
