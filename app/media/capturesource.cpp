/*
 * Connects a video device reached through ks::Device to the media layer. bind opens the device,
 * reads its data ranges once, and attaches the two control sets, a raw property object and a
 * change callback to that one connection. Media types are decoded from those ranges and keep the
 * range bytes, so setFormat and frameIntervals find a type's range again by exact byte comparison
 * and use its index in driver requests. Formats come from the driver's data intersection of a
 * range, with a chosen frame interval written in when one is given. setFormat stores the result;
 * until then getFormat intersects the first range on each call. Variable-length driver answers are
 * copied into local structs with memcpy and bounded by both the reported length and the buffer
 * size.
 */
#include "media/capturesource.h"

#include <algorithm>
#include <cstring>

#include "driver/platform/ks.h"
#include "media/capturesource_p.h"

namespace media {

namespace {

// NT_SUCCESS accepts both success and informational statuses, so both become S_OK; warnings and
// errors keep their NT code, wrapped as an HRESULT.
HRESULT fromStatus(NTSTATUS status) {
  return NT_SUCCESS(status) ? S_OK : HRESULT_FROM_NT(status);
}

// Names a video subtype for display: RGB24 by name, a FOURCC subtype by its compression code,
// anything else by its first GUID field.
QString subTypeName(const GUID& subType) {
  if (subType == KSDATAFORMAT_SUBTYPE_RGB24) return QStringLiteral("RGB24");
  // A FOURCC subtype: the code in the first field, the rest fixed.
  if (FourCCSubtype(subType.Data1) == subType) return compressionName(subType.Data1);
  // Only Data1 is shown, as eight upper-case hex digits in braces: Data1 0x1A2B gives
  // "{00001A2B}".
  return QStringLiteral("{%1}").arg(subType.Data1, 8, 16, QLatin1Char('0')).toUpper();
}

// Copies the bitmap header fields as the driver gave them, so height keeps its sign. videoInfo2 is
// always false because only the plain video info header is read here. The description is built
// last, from the fields already filled.
void fillFromHeader(const KSDATAFORMAT& format, const KS_VIDEOINFOHEADER& vih, MediaType* type) {
  type->subType = subTypeName(format.SubFormat);
  type->videoInfo = format.Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  type->videoInfo2 = false;
  type->width = vih.bmiHeader.biWidth;
  type->height = vih.bmiHeader.biHeight;
  type->bitCount = vih.bmiHeader.biBitCount;
  type->compression = vih.bmiHeader.biCompression;
  type->avgTimePerFrame = vih.AvgTimePerFrame;
  type->description = describeMediaType(*type);
}

// Basic support: the stepped range and the default value among the members lists.
struct BasicSupport {
  // Set only when a range record was found; getRange fails without it.
  bool ranged = false;
  long min = 0, max = 0, step = 0;
  bool hasDefault = false;
  long defaultValue = 0;
};

// Walks the members lists that follow the description header. Each list is a header followed by
// MembersSize bytes. The walk stops at MembersListCount, or when a header or its members would run
// past `length`. A later range or default overwrites an earlier one. Returns false only when the
// description itself does not fit, so an answer with no usable lists still returns true with
// ranged false.
bool parseBasicSupport(const uint8_t* answer, uint32_t length, BasicSupport* out) {
  if (length < sizeof(KSPROPERTY_DESCRIPTION)) return false;
  KSPROPERTY_DESCRIPTION d;
  memcpy(&d, answer, sizeof(d));
  size_t at = sizeof(d);
  for (uint32_t i = 0; i < d.MembersListCount && at + sizeof(KSPROPERTY_MEMBERSHEADER) <= length;
       ++i) {
    KSPROPERTY_MEMBERSHEADER h;
    memcpy(&h, answer + at, sizeof(h));
    at += sizeof(h);
    // Written as a subtraction so that a huge MembersSize cannot overflow at + MembersSize; at <=
    // length holds here by the loop condition.
    if (h.MembersSize > length - at) break;
    // A range comes as a stepping record, announced as a range or as a stepped range.
    if ((h.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES ||
         h.MembersFlags == KSPROPERTY_MEMBER_RANGES) &&
        h.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
      KSPROPERTY_STEPPING_LONG s;
      memcpy(&s, answer + at, sizeof(s));
      out->ranged = true;
      out->step = static_cast<long>(s.SteppingDelta);
      out->min = s.Bounds.SignedMinimum;
      out->max = s.Bounds.SignedMaximum;
    } else if (h.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
               (h.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) && h.MembersSize >= 4) {
      // A default is read as one 32-bit value, and only from a values list flagged as default.
      int32_t v;
      memcpy(&v, answer + at, 4);
      out->hasDefault = true;
      out->defaultValue = v;
    }
    // Skips the whole members block, including lists not understood, so the next header is found.
    at += h.MembersSize;
  }
  return true;
}

// VideoProcAmp and CameraControl share their record and their flags.
template <typename Base>
class KsControlSet final : public Base {
 public:
  // Private declares the control sets after ks, so they are destroyed before the device they point
  // to.
  KsControlSet(ks::Device* device, const GUID& set) : device_(device), set_(set) {}

  // Makes two requests: basic support gives the bounds, and a get of the current value gives the
  // capability flags. A property without a range record fails with E_FAIL. Without a listed
  // default, the minimum is reported as the default. If the get fails, the flags are manual only.
  HRESULT getRange(long property, long* min, long* max, long* step, long* defaultValue,
                   long* capsFlags) override {
    if (!min || !max || !step || !defaultValue || !capsFlags) return E_POINTER;
    const KSPROPERTY basic =
        ks::PropertyHeader(set_, static_cast<uint32_t>(property), KSPROPERTY_TYPE_BASICSUPPORT);
    uint8_t answer[512] = {};
    uint32_t returned = 0;
    const NTSTATUS status =
        device_->property(&basic, sizeof(basic), answer, sizeof(answer), &returned);
    if (!NT_SUCCESS(status)) return fromStatus(status);
    BasicSupport b;
    // Clamping returned to the buffer size keeps the parser inside the 512 bytes even when the
    // driver reports more.
    if (!parseBasicSupport(answer, std::min<uint32_t>(returned, sizeof(answer)), &b) || !b.ranged)
      return E_FAIL;
    *min = b.min;
    *max = b.max;
    *step = b.step;
    *defaultValue = b.hasDefault ? b.defaultValue : b.min;
    // The flags a control can take come with its value.
    KSPROPERTY_VIDEOPROCAMP_S value{};
    value.Property = ks::PropertyHeader(set_, static_cast<uint32_t>(property), KSPROPERTY_TYPE_GET);
    // The answer buffer starts as a copy of the request, because the record is sent and received
    // in the same layout.
    KSPROPERTY_VIDEOPROCAMP_S answerValue = value;
    *capsFlags = NT_SUCCESS(device_->property(&value, sizeof(value), &answerValue,
                                              sizeof(answerValue), &returned))
                     ? static_cast<long>(answerValue.Capabilities)
                     : kControlFlagsManual;
    return S_OK;
  }

  // Reads the current value and its auto/manual flags; on any driver failure both outputs are left
  // untouched and its status is returned.
  HRESULT get(long property, long* value, long* flags) override {
    if (!value || !flags) return E_POINTER;
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Property =
        ks::PropertyHeader(set_, static_cast<uint32_t>(property), KSPROPERTY_TYPE_GET);
    KSPROPERTY_VIDEOPROCAMP_S answer = request;
    uint32_t returned = 0;
    const NTSTATUS status =
        device_->property(&request, sizeof(request), &answer, sizeof(answer), &returned);
    if (!NT_SUCCESS(status)) return fromStatus(status);
    *value = answer.Value;
    *flags = static_cast<long>(answer.Flags);
    return S_OK;
  }

  // Sends the value and flags in one record; nothing is written back to the caller, so there are
  // no pointer checks.
  HRESULT set(long property, long value, long flags) override {
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Property =
        ks::PropertyHeader(set_, static_cast<uint32_t>(property), KSPROPERTY_TYPE_SET);
    request.Value = static_cast<LONG>(value);
    request.Flags = static_cast<ULONG>(flags);
    KSPROPERTY_VIDEOPROCAMP_S data = request;
    uint32_t returned = 0;
    return fromStatus(device_->property(&request, sizeof(request), &data, sizeof(data), &returned));
  }

 private:
  ks::Device* device_;
  GUID set_;
};

// Passes raw property requests to the same device connection; the object is its own handle, so
// ksGetObjectHandle returns this.
class KsFilterObject final : public KsObject, public KsHandle {
 public:
  explicit KsFilterObject(ks::Device* device) : device_(device) {}
  KsHandle* ksGetObjectHandle() override { return this; }
  HRESULT deviceIoControlProperty(const void* property, uint32_t propertyLength, void* data,
                                  uint32_t dataLength, uint32_t* bytesReturned) override {
    uint32_t ignored = 0;
    // Callers may pass null when they do not need the byte count; the device still gets a place to
    // write it.
    if (!bytesReturned) bytesReturned = &ignored;
    // Every request must hold at least a property header; shorter ones never reach the device.
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    return fromStatus(device_->property(property, propertyLength, data, dataLength, bytesReturned));
  }

 private:
  ks::Device* device_;
};

}  // namespace

// Accepts only video ranges at least as long as KS_DATARANGE_VIDEO. The whole range, including any
// bytes past the struct, is kept in type->range so setFormat and frameIntervals can find it again.
bool mediaTypeFromRange(const std::vector<uint8_t>& range, MediaType* type) {
  if (range.size() < sizeof(KS_DATARANGE_VIDEO)) return false;
  KS_DATARANGE_VIDEO r;
  memcpy(&r, range.data(), sizeof(r));
  if (!(r.DataRange.MajorFormat == KSDATAFORMAT_TYPE_VIDEO)) return false;
  fillFromHeader(r.DataRange, r.VideoInfoHeader, type);
  type->range =
      QByteArray(reinterpret_cast<const char*>(range.data()), static_cast<qsizetype>(range.size()));
  return true;
}

// Checks only the size; the major format is not compared here.
bool mediaTypeFromFormat(const std::vector<uint8_t>& format, MediaType* type) {
  if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) return false;
  KS_DATAFORMAT_VIDEOINFOHEADER f;
  memcpy(&f, format.data(), sizeof(f));
  fillFromHeader(f.DataFormat, f.VideoInfoHeader, type);
  return true;
}

// Works on a copy of the range, so the stored ranges stay as the driver listed them.
HRESULT CaptureSource::Private::intersect(size_t rangeIndex, int64_t interval,
                                          std::vector<uint8_t>* out) {
  if (rangeIndex >= ranges.size()) return E_INVALIDARG;
  std::vector<uint8_t> range = ranges[rangeIndex];
  // A positive interval is written into the range's AvgTimePerFrame before the intersection; zero
  // leaves the driver's default.
  if (interval > 0 && range.size() >= sizeof(KS_DATARANGE_VIDEO)) {
    const size_t at = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) +
                      offsetof(KS_VIDEOINFOHEADER, AvgTimePerFrame);
    memcpy(range.data() + at, &interval, sizeof(interval));
  }
  std::vector<uint8_t> answer(4096);
  uint32_t returned = 0;
  const NTSTATUS status =
      ks->dataIntersection(0, range.data(), static_cast<uint32_t>(range.size()), answer.data(),
                           static_cast<uint32_t>(answer.size()), &returned);
  if (!NT_SUCCESS(status)) return fromStatus(status);
  // A format shorter than the video info header cannot be read by mediaTypeFromFormat, and a count
  // beyond the 4096-byte buffer means the answer was cut off.
  if (returned < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) || returned > answer.size()) return E_FAIL;
  answer.resize(returned);
  // The interval is written again into the answer, so the stored format carries the requested
  // interval whatever the driver put there.
  if (interval > 0) {
    const size_t at = offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader) +
                      offsetof(KS_VIDEOINFOHEADER, AvgTimePerFrame);
    memcpy(answer.data() + at, &interval, sizeof(interval));
  }
  *out = std::move(answer);
  return S_OK;
}

// Without a set format, this intersects the first range on every call instead of caching the
// result. Either output may be null.
HRESULT CaptureSource::Private::currentFormat(std::vector<uint8_t>* out, MediaType* type) {
  if (!formatSet) {
    // No ranges at all means there is no pin to take a format from.
    if (ranges.empty()) return VFW_E_NOT_CONNECTED;
    std::vector<uint8_t> first;
    if (const HRESULT hr = intersect(0, 0, &first); FAILED(hr)) return hr;
    if (out) *out = first;
    if (type && !mediaTypeFromFormat(first, type)) return E_FAIL;
    return S_OK;
  }
  if (out) *out = format;
  if (type) *type = formatType;
  return S_OK;
}

CaptureSource::CaptureSource() : d_(std::make_unique<Private>()) {}
CaptureSource::~CaptureSource() = default;

// hr may be null, in which case the result goes into a local.
std::unique_ptr<CaptureSource> CaptureSource::bind(const VideoDevice& device, HRESULT* hr) {
  HRESULT ignored;
  if (!hr) hr = &ignored;
  // An empty address is reported as no capture hardware without trying to connect.
  if (device.address.isEmpty()) {
    *hr = VFW_E_NO_CAPTURE_HARDWARE;
    return nullptr;
  }
  NTSTATUS status = STATUS_SUCCESS;
  auto ks = ks::Device::open(device.address.toStdString(), &status);
  if (!ks) {
    *hr = fromStatus(status);
    return nullptr;
  }
  std::unique_ptr<CaptureSource> source(new CaptureSource);
  Private& d = *source->d_;
  d.device = device;
  d.ks = std::move(ks);
  // The event carries the value as it was asked for; the driver may have stored another (a
  // clamped one), so receivers read the control again.
  d.ks->onPropertyChanged([events = d.events.get()](const KSPROPERTY& p, std::span<const uint8_t>) {
    // The bool tells CameraControl (true) from VideoProcAmp (false); notifications for any other
    // property set are dropped.
    if (p.Set == PROPSETID_VIDCAP_VIDEOPROCAMP)
      emit events->controlChanged(false, static_cast<long>(p.Id));
    else if (p.Set == PROPSETID_VIDCAP_CAMERACONTROL)
      emit events->controlChanged(true, static_cast<long>(p.Id));
  });
  // Ranges of pin 0 are read once here; mediaTypes, setFormat and frameIntervals use this list and
  // never ask the driver again.
  d.ks->dataRanges(0, d.ranges);
  // Both control sets and the raw object share the one connection, each holding a raw pointer to
  // it.
  d.procAmp =
      std::make_unique<KsControlSet<VideoProcAmp>>(d.ks.get(), PROPSETID_VIDCAP_VIDEOPROCAMP);
  d.camControl =
      std::make_unique<KsControlSet<CameraControl>>(d.ks.get(), PROPSETID_VIDCAP_CAMERACONTROL);
  d.ksObject = std::make_unique<KsFilterObject>(d.ks.get());
  *hr = S_OK;
  return source;
}

ControlEvents* CaptureSource::controlEvents() {
  return d_->events.get();
}

const VideoDevice& CaptureSource::device() const {
  return d_->device;
}

QString CaptureSource::friendlyName() const {
  return QString::fromStdString(d_->ks->info().friendlyName);
}

// Ranges that are not video are skipped, so a type's position in this list need not equal its
// range index.
MediaTypeList CaptureSource::mediaTypes() {
  MediaTypeList types;
  for (const auto& range : d_->ranges) {
    MediaType t;
    if (mediaTypeFromRange(range, &t)) types.append(t);
  }
  return types;
}

// The type is matched to its range by the exact bytes of type.range, so only types taken from
// mediaTypes() are accepted.
HRESULT CaptureSource::setFormat(const MediaType& type, int64_t interval) {
  const auto it = std::find_if(d_->ranges.begin(), d_->ranges.end(), [&](const auto& r) {
    return type.range.size() == static_cast<qsizetype>(r.size()) &&
           memcmp(type.range.constData(), r.data(), r.size()) == 0;
  });
  if (it == d_->ranges.end()) return E_INVALIDARG;
  std::vector<uint8_t> format;
  if (const HRESULT hr =
          d_->intersect(static_cast<size_t>(it - d_->ranges.begin()), interval, &format);
      FAILED(hr))
    return hr;
  MediaType applied;
  if (!mediaTypeFromFormat(format, &applied)) return E_FAIL;
  // The applied type keeps the range bytes of the request, since the intersection answer carries
  // none; getFormat then returns a type that setFormat accepts again.
  applied.range = type.range;
  d_->format = std::move(format);
  d_->formatType = applied;
  // Stored only after every step has succeeded, so a failed call keeps the previous format.
  d_->formatSet = true;
  return S_OK;
}

HRESULT CaptureSource::getFormat(MediaType* type) {
  if (!type) return E_POINTER;
  return d_->currentFormat(nullptr, type);
}

// Asks the driver's frame-rates property for the matching range index and size; the answer is a
// KSMULTIPLE_ITEM followed by 8-byte intervals.
QList<int64_t> CaptureSource::frameIntervals(const MediaType& type) {
  QList<int64_t> intervals;
  const auto it = std::find_if(d_->ranges.begin(), d_->ranges.end(), [&](const auto& r) {
    return type.range.size() == static_cast<qsizetype>(r.size()) &&
           memcmp(type.range.constData(), r.data(), r.size()) == 0;
  });
  if (it != d_->ranges.end()) {
    KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
    request.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOCONTROL,
                                          KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET);
    request.RangeIndex = static_cast<ULONG>(it - d_->ranges.begin());
    request.Dimensions = {type.width, type.height};
    uint8_t answer[1024] = {};
    uint32_t returned = 0;
    const NTSTATUS status =
        d_->ks->property(&request, sizeof(request), answer, sizeof(answer), &returned);
    if (NT_SUCCESS(status) && returned >= sizeof(KSMULTIPLE_ITEM)) {
      KSMULTIPLE_ITEM item;
      memcpy(&item, answer, sizeof(item));
      const uint32_t end = std::min<uint32_t>(returned, sizeof(answer));
      // Reads at most item.Count entries, and only those lying wholly within both the bytes
      // returned and the buffer. With returned = sizeof(item) + 20, two entries are read even if
      // Count is 5.
      for (uint32_t k = 0; k < item.Count && sizeof(item) + (k + 1) * 8 <= end; ++k) {
        int64_t interval;
        memcpy(&interval, answer + sizeof(item) + k * 8, 8);
        // Non-positive and repeated intervals are dropped; the driver's order is kept.
        if (interval > 0 && !intervals.contains(interval)) intervals.append(interval);
      }
    }
  }
  // When the driver lists none, or the type matched no range, the type's own interval is the only
  // entry; a type without one gives an empty list.
  if (intervals.isEmpty() && type.avgTimePerFrame > 0) intervals.append(type.avgTimePerFrame);
  return intervals;
}

VideoProcAmp* CaptureSource::videoProcAmp() {
  return d_->procAmp.get();
}

CameraControl* CaptureSource::cameraControl() {
  return d_->camControl.get();
}

KsObject* CaptureSource::ksObject() {
  return d_->ksObject.get();
}

// Either the host's removal report or a dropped connection counts as lost.
bool CaptureSource::lost() const {
  return d_->ks->removed() || !d_->ks->connected();
}

}  // namespace media
