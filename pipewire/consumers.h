// The consumers linked to the bridge's nodes, as the PipeWire registry shows them, so the bridge
// can end a consumer's stream with an error that names the reason (camera unplugged, camera in
// use by another program, a format the camera does not offer) instead of leaving it waiting for
// frames that will not come. PipeWire itself only tells the session manager when a link fails,
// and a producer's own error state does not reach the consumers.
#pragma once

#include <pipewire/pipewire.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vidrel_pipewire {

class Consumers {
 public:
  // `ours` tells whether a node id is one of the bridge's nodes; `linkFailed` hears of a link
  // from one of them that failed (its output node and PipeWire's reason).
  Consumers(pw_core* core, std::function<bool(uint32_t)> ours,
            std::function<void(uint32_t node, uint32_t consumer, const std::string&)> linkFailed);
  ~Consumers();
  Consumers(const Consumers&) = delete;
  Consumers& operator=(const Consumers&) = delete;

  // Every consumer linked to `node` ends with the error `message` (its stream goes to the error
  // state with that text; pipewiresrc posts it as an element error).
  void failAll(uint32_t node, int res, const std::string& message);
  // One consumer node ends with the error `message`.
  void fail(uint32_t consumer, int res, const std::string& message);

 private:
  struct Link;
  void global(uint32_t id, const char* type, const spa_dict* props);
  void globalRemoved(uint32_t id);

  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  std::function<bool(uint32_t)> ours_;
  std::function<void(uint32_t, uint32_t, const std::string&)> linkFailed_;
  std::map<uint32_t, uint32_t> clientOf_;  // node id -> the id of the client that made it
  std::map<uint32_t, std::unique_ptr<Link>> links_;
};

}  // namespace vidrel_pipewire
