// Initialization programs on the simulated camera: request counts and timing for every model,
// the written-out sequences request by request, the model-10 start-up loop, and the status rule.
#include <map>

#include "driver/camera/init_programs.h"
#include "tests/programs/program_support.h"

namespace {

using namespace programs_test;

struct Outcome {
  NTSTATUS status;
  std::vector<simcam::Request> log;
  int64_t elapsedMs;
};

// Runs the init program with the device scope installed and measures it on the simulated clock.
// Elapsed time is the clock difference divided by kMillisecond, so a program that waits 250 ms and
// then 250 ms reports 500. The log returned is the camera's log as it stands after the run.
Outcome RunInit(Rig& rig) {
  const int64_t start = rig.clock.now();
  NTSTATUS status;
  {
    usermode::CameraDevice::Scope scope(&rig.device);
    // The status is kept outside the block because the scope ends before the clock is read a
    // second time.
    status = RunInitProgram(rig.ctx());
  }
  return {status, rig.camera.log(), (rig.clock.now() - start) / usermode::kMillisecond};
}

// ---- Every model: what its program sends and how long it holds the caller.

struct Shape {
  int model;
  int writes;        // register writes of all four kinds
  int reads;         // register reads
  int bridgeWrites;  // device selects
  int modeCommands;
  // Simulated time the program spends, taken from the clock, not from the number of requests.
  int durationMs;
};

TEST(InitProgram, EveryModelSendsItsProgramLength) {
  // One row per model from 0 to 27. Zero counts mean the program sends nothing. Model 14 counts 26
  // + 18 * 4 = 98 writes and 18 reads, and its waits add up to 900 ms. Model 19 counts one read,
  // then 1 + 50 + 2 writes over two 250 ms waits, 500 ms in all.
  const Shape shapes[] = {
      {0, 0, 0, 0, 0, 0},     {1, 94, 0, 0, 1, 0},   {2, 55, 0, 0, 0, 0},   {3, 31, 0, 0, 0, 0},
      {4, 53, 0, 0, 0, 0},    {5, 55, 0, 0, 0, 0},   {6, 75, 0, 0, 0, 0},   {7, 0, 0, 0, 0, 0},
      {8, 49, 0, 0, 0, 0},    {9, 75, 0, 0, 0, 0},
      // Model 10: one start-up round (3 + 2 + 3 writes to the companion, 17 <- 66) after
      // 9 <- 0, then its 104 writes.
      {10, 1 + 9 + 104, 3, 3, 0, 30},
      {11, 0, 0, 0, 0, 0},    {12, 0, 0, 0, 0, 0},   {13, 2, 0, 0, 0, 0},
      // Model 14: 26 register writes and 18 variables of one page read and four writes each.
      {14, 26 + 18 * 4, 18, 0, 0, 900},
      {15, 16, 0, 2, 0, 0},   {16, 0, 0, 0, 0, 0},   {17, 0, 0, 0, 0, 0},   {18, 4, 0, 0, 0, 0},
      {19, 1 + 50 + 2, 1, 0, 0, 500},
      {20, 3, 0, 0, 0, 0},    {21, 2, 0, 0, 0, 0},   {22, 10, 0, 0, 0, 0},  {23, 2, 0, 0, 0, 0},
      {24, 125, 5, 0, 0, 1500},
      {25, 0, 0, 0, 0, 0},    {26, 2, 0, 0, 0, 0},   {27, 45, 0, 0, 0, 100},
  };
  for (const Shape& e : shapes) {
    SCOPED_TRACE(testing::Message() << "model " << e.model);
    Rig rig;
    StartAs(rig, e.model);
    const Outcome run = RunInit(rig);
    EXPECT_EQ(run.status, STATUS_SUCCESS);
    int writes = 0, reads = 0, bridge = 0, mode = 0;
    for (const simcam::Request& r : run.log) {
      // IsRegisterWrite and IsRegisterRead give bools, which add as 0 or 1.
      writes += IsRegisterWrite(r.request);
      reads += IsRegisterRead(r.request);
      bridge += r.request == kReqWriteBridge;
      mode += r.request == kReqBridgeMode;
    }
    EXPECT_EQ(writes, e.writes);
    EXPECT_EQ(reads, e.reads);
    EXPECT_EQ(bridge, e.bridgeWrites);
    EXPECT_EQ(mode, e.modeCommands);
    // Comparing the total with the sum of the four counts means every request must fall into one
    // of the four kinds.
    EXPECT_EQ(run.log.size(), size_t(e.writes + e.reads + e.bridgeWrites + e.modeCommands));
    EXPECT_EQ(run.elapsedMs, e.durationMs);
  }
}

TEST(InitProgram, ProgramsEndWithTheirStatedLastWrite) {
  struct Case {
    int model;
    Write last;
  };
  const Case cases[] = {
      {10, {kReqWriteReg8, 0xCB, 9}},       {18, {kReqWriteReg8, 0xD5, 0}},
      {22, {kReqWriteWideReg8, 0x3801, 240}}, {23, {kReqWriteWideReg8, 0x3018, 255}},
      {21, {kReqWriteWideReg8, 0x30F8, 64}},  {26, {kReqWriteReg8, 0x36, 160}},
  };
  for (const Case& c : cases) {
    Rig rig;
    StartAs(rig, c.model);
    // Writes keeps only the write requests from the log, so a trailing read or mode command does
    // not hide the last write.
    const auto writes = Writes(RunInit(rig).log);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), c.last) << "model " << c.model;
  }
}

// ---- Written-out programs.

TEST(InitProgram, Model1WritesTheDecoderSetUpThenTheModeCommand) {
  Rig rig;
  StartAs(rig, 1);
  // Set to 1 first so the check further down can see the program clear it.
  rig.ctx()->FrameComplete = 1;
  const Outcome run = RunInit(rig);

  std::vector<Write> expected;
  auto w = [&](uint16_t reg, uint16_t v) { expected.push_back({kReqWriteReg8, reg, v}); };
  // The head covers registers 1 to 18 without 8. The loops then skip register 31, and register 8
  // is written last. That gives 17 + 12 + 32 + 1 + 21 + 6 + 4 + 1 = 94 writes, the figure in model
  // 1's Shape row.
  const uint16_t head[][2] = {{1, 8},   {2, 192}, {3, 51},   {4, 0},   {5, 0},   {6, 233},
                              {7, 13},  {9, 1},   {10, 128}, {11, 71}, {12, 64}, {13, 0},
                              {14, 1},  {15, 42}, {16, 8},   {17, 12}, {18, 185}};
  for (const auto& p : head) w(p[0], p[1]);
  for (int r = 19; r <= 30; ++r) w(r, 0);
  for (int r = 32; r <= 63; ++r) w(r, 0);
  w(64, 2);
  for (int r = 65; r <= 85; ++r) w(r, 255);
  for (const auto& p : {std::pair{86, 242}, {87, 255}, {88, 0}, {89, 84}, {90, 7}, {91, 131}})
    w(p.first, p.second);
  for (int r = 92; r <= 95; ++r) w(r, 0);
  w(8, 25);
  EXPECT_EQ(Writes(run.log), expected);

  ASSERT_FALSE(run.log.empty());
  // The mode command comes after all 94 writes, as request 95.
  EXPECT_EQ(run.log.back().request, kReqBridgeMode);
  EXPECT_EQ(run.log.back().value, 1);
  EXPECT_EQ(run.log.back().index, 6);
  EXPECT_EQ(rig.ctx()->FrameComplete, 0u);
  EXPECT_EQ(rig.ctx()->SensorShadow, 1);
}

TEST(InitProgram, Model20WritesThreeRegisters) {
  Rig rig;
  StartAs(rig, 20);
  const Outcome run = RunInit(rig);
  const std::vector<Write> expected = {
      {kReqWriteReg16, 0xF0, 1}, {kReqWriteReg16, 0x13, 0x780}, {kReqWriteReg16, 0x1D, 0}};
  EXPECT_EQ(Writes(run.log), expected);
  // The size check also rules out any read or bridge request alongside the three writes.
  EXPECT_EQ(run.log.size(), 3u);
}

// Builds an expected request list with times, expanding variable writes as the channel sends
// them (page read, page 1, address, data, page restored).
class Expected {
 public:
  // Tracks the page register, so that Var can restore whatever page was current before it.
  void Write16(uint16_t reg, uint16_t v) {
    Add(kReqWriteReg16, reg, v);
    if (reg == kRegPage) page_ = v;
  }
  void WriteWide16(uint16_t reg, uint16_t v) { Add(kReqWriteWideReg16, reg, v); }
  void ReadWide16(uint16_t reg) { Add(kReqReadWideReg16, reg, 0); }
  void Wait(int ms) { timeMs_ += ms; }
  // Expands one variable write into five requests: a read of the page register, page 1, the
  // address, the data, and the saved page again. That is one read and four writes per variable,
  // matching 18 * 4 in model 14's row.
  void Var(int width, int driver, int offset, uint16_t v) {
    const uint16_t saved = page_;
    Add(kReqReadReg16, kRegPage, 0);
    Write16(kRegPage, 1);
    Write16(kRegMcuAddress, McuVarAddress(width, driver, offset));
    Write16(kRegMcuData, v);
    Write16(kRegPage, saved);
  }
  const std::vector<Sent>& List() const { return list_; }

 private:
  // Each request is stamped with the sum of the Waits so far, so the times are relative to the
  // start of the program.
  void Add(uint8_t request, uint16_t reg, uint16_t v) { list_.push_back({request, reg, v, timeMs_}); }
  std::vector<Sent> list_;
  int64_t timeMs_ = 0;
  uint16_t page_ = 0;
};

TEST(InitProgram, Model14SequenceWithItsWaits) {
  Rig rig;
  StartAs(rig, 14);
  const int64_t start = rig.clock.now();
  const Outcome run = RunInit(rig);

  Expected e;
  // These seven writes, the ten that follow and the eight near the end, plus the single write of
  // 0x2000, make the 26 register writes.
  for (auto [r, v] : {std::pair<int, int>{0xF0, 0}, {0x65, 0xA000}, {0xF0, 1}, {0xC3, 0x0501},
                      {0xF0, 0}, {0x0D, 33}, {0x0D, 0}})
    e.Write16(r, v);
  // The five waits add up to 250 + 150 + 150 + 150 + 200 = 900 ms, the duration in model 14's
  // Shape row.
  e.Wait(250);
  for (auto [r, v] : {std::pair<int, int>{0xF0, 2}, {0x1E, 128}, {0x1E, 128}, {0x1E, 0x8080},
                      {0x1E, 512}, {0xF0, 0}, {0x2F, 32}, {0x2B, 32}, {0xF0, 1}, {0x08, 504}})
    e.Write16(r, v);
  // The Var calls total 3 + 4 + 1 + 3 + 4 + 1 + 2 = 18 variables.
  e.Var(8, 2, 6, 28), e.Var(8, 7, 68, 132), e.Var(16, 7, 114, 545);
  e.Wait(150);
  e.Var(16, 7, 116, 258), e.Var(8, 7, 118, 1), e.Var(16, 7, 119, 1285), e.Var(16, 7, 121, 1600);
  e.Var(16, 7, 123, 120);
  e.Wait(150);
  e.Var(8, 9, 6, 0), e.Var(8, 9, 7, 148), e.Var(8, 9, 12, 148);
  e.Wait(150);
  e.Var(8, 3, 83, 4), e.Var(8, 2, 14, 8), e.Var(8, 2, 23, 8), e.Var(16, 2, 20, 384);
  e.Var(8, 2, 22, 128);
  for (auto [r, v] : {std::pair<int, int>{0xF0, 0}, {0x06, 47}, {0x08, 20}, {0xF0, 0},
                      {0x20, 0x0303}, {0x67, 0x0501}, {0x66, 0x3403}, {0x65, 0xA000}})
    e.Write16(r, v);
  e.Wait(200);
  e.Write16(0x65, 0x2000);
  e.Var(8, 1, 3, 5), e.Var(8, 1, 32, 2);

  // The requests sent since start, with their times, must match the built list exactly. Describe
  // prints both lists on a mismatch.
  const auto sent = SentSince(run.log, start);
  EXPECT_TRUE(sent == e.List()) << "got:\n" << Describe(sent) << "expected:\n" << Describe(e.List());
  // The sensor's microcontroller ends in sequencer mode 2.
  EXPECT_EQ(rig.camera.device(186)->mcuVars[McuVarAddress(8, 1, 32) & 0x7FFF], 2);
}

TEST(InitProgram, Model19SequenceWithItsWaits) {
  Rig rig;
  StartAs(rig, 19);
  // Preloads the register read first, so that the written-back value is known in advance.
  rig.camera.device(32)->wide16[0x301A] = 0x0058;
  const int64_t start = rig.clock.now();
  const Outcome run = RunInit(rig);

  Expected e;
  e.ReadWide16(0x301A);
  e.WriteWide16(0x301A, 0x0059);  // bit 0 set on the value read
  e.Wait(250);
  // Fifty writes. With the read-modify-write before them and the two after the second wait, this
  // gives the 53 writes of model 19's row.
  const std::pair<int, int> body[] = {
      {0x301A, 0x90DC}, {0x3EDC, 0xD7E4}, {0x3178, 0},    {0x3178, 0},     {0x0400, 2},
      {0x306E, 0x9080}, {0x0300, 4},      {0x0302, 1},    {0x0304, 1},     {0x0306, 53},
      {0x0308, 8},      {0x030A, 1},      {0x3016, 289},  {0x3016, 289},   {0x3004, 112},
      {0x3008, 3775},   {0x3002, 8},      {0x3006, 2755}, {0x3040, 577},   {0x3040, 577},
      {0x3040, 577},    {0x3040, 577},    {0x3040, 577},  {0x3040, 577},   {0x3040, 577},
      {0x3170, 113},    {0x0400, 0},      {0x0404, 16},   {0x034C, 3664},  {0x034E, 2748},
      {0x0342, 3776},   {0x0340, 2892},   {0x3010, 72},   {0x020A, 12308}, {0x3018, 0},
      {0x0202, 706},    {0x30D4, 0xB080}, {0x301A, 0x90DE}, {0x301A, 0x10DC}, {0x305A, 4193},
      {0x3056, 4161},   {0x305C, 4161},   {0x3058, 4178}, {0x0202, 998},   {0x0304, 2},
      {0x0306, 32},     {0x0302, 2},      {0x030A, 1},    {0x0300, 2},     {0x0308, 8},
  };
  for (auto [r, v] : body) e.WriteWide16(r, v);
  e.Wait(250);
  e.WriteWide16(0x301A, 220);
  e.WriteWide16(0x3012, 2048);

  const auto sent = SentSince(run.log, start);
  EXPECT_TRUE(sent == e.List()) << "got:\n" << Describe(sent) << "expected:\n" << Describe(e.List());
}

TEST(InitProgram, Model19StopsWhenItsFirstReadFails) {
  Rig rig;
  StartAs(rig, 19);
  // Every wide 16-bit read fails, and the program's first request is such a read.
  rig.camera.failMatching([](const simcam::Request& r) { return r.request == kReqReadWideReg16; },
                          STATUS_IO_TIMEOUT);
  const Outcome run = RunInit(rig);
  // Unlike the mid-program failures in the last test, this failure ends the program at once. Only
  // the read is logged, and no wait is reached.
  EXPECT_EQ(run.status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(run.log.size(), 1u);
  EXPECT_EQ(run.elapsedMs, 0);
}

TEST(InitProgram, Model15TalksToItsCompanionAndReselectsItsOwnDevice) {
  Rig rig;
  StartAs(rig, 15);
  // Adds the companion at 188 so that the requests sent to it have a device to answer.
  rig.camera.addDevice(188);
  const Outcome run = RunInit(rig);
  EXPECT_EQ(run.status, STATUS_SUCCESS);
  // Eighteen requests: the 16 writes and 2 device selects of model 15's row.
  ASSERT_EQ(run.log.size(), 18u);
  // The first two writes are model 13's.
  EXPECT_EQ(run.log[0].index, 0x0A);
  EXPECT_EQ(run.log[0].value, 0x8000);
  EXPECT_EQ(run.log[1].index, 0x49);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(run.log[i].busAddress, 186) << i;
  EXPECT_EQ(run.log[9].request, kReqWriteBridge);
  EXPECT_EQ(run.log[9].value, 188);
  // Request 9 selects 188, requests 10 to 16 go there, and request 17 selects 186 again.
  for (size_t i = 10; i < 17; ++i) EXPECT_EQ(run.log[i].busAddress, 188) << i;
  EXPECT_EQ(run.log[17].request, kReqWriteBridge);
  EXPECT_EQ(run.log[17].value, 186);
  EXPECT_EQ(rig.camera.selectedAddress(), rig.ctx()->SensorAddress);
}

// ---- Model 10's start-up loop.

TEST(InitProgram, Model10VariantComesFromTheCompanion) {
  // An answer of 0x45 gives variant 2, and 0x44 gives variant 0.
  for (const uint16_t answer : {uint16_t{0x45}, uint16_t{0x44}}) {
    Rig rig;
    StartAs(rig, 10);
    simcam::BusDevice& companion = rig.camera.addDevice(188);
    companion.reg16[10] = answer;
    const Outcome run = RunInit(rig);
    EXPECT_EQ(run.status, STATUS_SUCCESS);
    EXPECT_EQ(rig.ctx()->SensorVariant, answer == 0x45 ? 2u : 0u) << answer;

    // Register 0 of the companion: 8, 12, 36, then the value read with bit 5 low and high.
    std::vector<uint16_t> reg0;
    for (const simcam::Request& r : run.log)
      if (r.request == kReqWriteReg16 && r.index == 0 && r.busAddress == 188)
        reg0.push_back(r.value);
    // The last two writes clear and then set bit 5 of the value 36, giving 4 and then 36.
    EXPECT_EQ(reg0, (std::vector<uint16_t>{8, 12, 36, 36 & ~0x20, 36 | 0x20}));
    // After talking to the companion, the program ends with device 96 selected.
    EXPECT_EQ(rig.camera.selectedAddress(), 96);
  }
}

TEST(InitProgram, Model10RepeatsUntilTheSensorEchoesAndGivesUpAfterItsBound) {
  struct Case {
    int failedEchoes;  // reads of register 17 that fail before one succeeds
    NTSTATUS status;
    ULONG rounds;
    bool programSent;
  };
  // Two failed echoes lead to a third round that succeeds. A thousand failures exhaust
  // kModel10StartupTries rounds, so the status is a timeout and the final write to 0xCB is never
  // sent.
  const Case cases[] = {
      {2, STATUS_SUCCESS, 3, true},
      {1000, STATUS_IO_TIMEOUT, kModel10StartupTries, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    StartAs(rig, 10);
    int failures = 0;
    const int limit = c.failedEchoes;
    // failures is captured by reference, so the count persists across requests. The post-increment
    // makes only the first limit reads of register 17 fail.
    rig.camera.failMatching([&failures, limit](const simcam::Request& r) {
      return r.request == kReqReadReg8 && r.index == 17 && failures++ < limit;
    });
    const Outcome run = RunInit(rig);
    EXPECT_EQ(run.status, c.status);
    ULONG echoes = 0;
    bool sawLastWrite = false;
    for (const simcam::Request& r : run.log) {
      echoes += r.request == kReqReadReg8 && r.index == 17;
      sawLastWrite |= r.request == kReqWriteReg8 && r.index == 0xCB;
    }
    EXPECT_EQ(echoes, c.rounds);
    EXPECT_EQ(sawLastWrite, c.programSent);
    // Each round costs 30 ms, so three rounds take 90 ms. Model 10's Shape row shows 30 ms for the
    // single round.
    EXPECT_EQ(run.elapsedMs, int64_t(30 * c.rounds));
  }
}

// ---- The status rule.

TEST(InitProgram, AFailureInTheMiddleDoesNotStopTheProgram) {
  struct Case {
    int model;
    int failAt;  // 1-based request of the program
    NTSTATUS expected;
  };
  // Model 20 sends three requests, and failing the second still ends in success. Model 1's request
  // 95 is its mode command. For model 24, request 130 is its last (125 writes and 5 reads). For
  // model 27, request 45 is its last write.
  const Case cases[] = {
      {20, 2, STATUS_SUCCESS},             // only the last request's status counts
      {20, 3, STATUS_DEVICE_DATA_ERROR},
      {1, 95, STATUS_DEVICE_DATA_ERROR},   // the mode command
      {3, 10, STATUS_SUCCESS},
      {24, 130, STATUS_SUCCESS},           // models 24 and 27 report success whatever happens
      {27, 45, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " request " << c.failAt);
    Rig rig;
    StartAs(rig, c.model);
    const uint64_t before = rig.camera.requestCount();
    // failRequest counts from the camera's total, so the 1-based position in the program is offset
    // by the requests already made.
    rig.camera.failRequest(before + c.failAt);
    // A clean rig of the same model gives the request count with nothing failing. The failing run
    // must send just as many.
    const uint64_t total = [&] {
      Rig clean;
      StartAs(clean, c.model);
      return RunInit(clean).log.size();
    }();
    const Outcome run = RunInit(rig);
    EXPECT_EQ(run.status, c.expected);
    EXPECT_EQ(run.log.size(), total);
    // The failed request keeps its error in the log even when the program's status is success.
    EXPECT_EQ(run.log[c.failAt - 1].status, STATUS_DEVICE_DATA_ERROR);
  }
}

}  // namespace
