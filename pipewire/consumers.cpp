#include "pipewire/consumers.h"

#include <cstdlib>
#include <cstring>

namespace vidrel_pipewire {

namespace {

uint32_t IdProperty(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? static_cast<uint32_t>(strtoul(value, nullptr, 10)) : SPA_ID_INVALID;
}

}  // namespace

// A link from one of our nodes, bound to hear its state: a failed negotiation (a consumer asking
// a format the node does not list) shows only there.
struct Consumers::Link {
  Consumers* owner = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  uint32_t output = SPA_ID_INVALID, input = SPA_ID_INVALID;
  bool failed = false;      // its failure was told
  bool negotiated = false;  // it got as far as a format both ends take

  ~Link() {
    if (proxy == nullptr) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(proxy);
  }
};

Consumers::Consumers(pw_core* core, std::function<bool(uint32_t)> ours,
                     std::function<void(uint32_t, uint32_t, const std::string&)> linkFailed)
    : ours_(std::move(ours)), linkFailed_(std::move(linkFailed)) {
  registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  static const pw_registry_events events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                  const spa_dict* props) {
      static_cast<Consumers*>(data)->global(id, type, props);
    };
    e.global_remove = [](void* data, uint32_t id) {
      static_cast<Consumers*>(data)->globalRemoved(id);
    };
    return e;
  }();
  pw_registry_add_listener(registry_, &registryListener_, &events, this);
}

Consumers::~Consumers() {
  links_.clear();
  spa_hook_remove(&registryListener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

void Consumers::global(uint32_t id, const char* type, const spa_dict* props) {
  if (strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    clientOf_[id] = IdProperty(props, PW_KEY_CLIENT_ID);
    return;
  }
  if (strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
  const uint32_t output = IdProperty(props, PW_KEY_LINK_OUTPUT_NODE);
  if (!ours_(output)) return;
  auto link = std::make_unique<Link>();
  link->owner = this;
  link->output = output;
  link->input = IdProperty(props, PW_KEY_LINK_INPUT_NODE);
  link->proxy = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
  if (link->proxy == nullptr) return;
  static const pw_link_events events = [] {
    pw_link_events e{};
    e.version = PW_VERSION_LINK_EVENTS;
    e.info = [](void* data, const pw_link_info* info) {
      Link& l = *static_cast<Link*>(data);
      if (info->state >= PW_LINK_STATE_ALLOCATING) l.negotiated = true;
      if (info->state != PW_LINK_STATE_ERROR || l.failed) return;
      l.failed = true;
      l.owner->linkFailed_(l.output, l.input, info->error != nullptr ? info->error : "");
    };
    return e;
  }();
  pw_link_add_listener(reinterpret_cast<pw_link*>(link->proxy), &link->listener, &events,
                       link.get());
  links_[id] = std::move(link);
}

// A link that goes before it agreed a format failed too: the session manager removes a failed
// link at once, often before this side's bind reached it, so its error state was never seen.
// Its consumer (which does not reconnect) would otherwise wait for ever.
void Consumers::globalRemoved(uint32_t id) {
  const auto link = links_.find(id);
  if (link != links_.end()) {
    Link& l = *link->second;
    if (!l.failed && !l.negotiated && clientOf_.count(l.input) != 0) {
      l.failed = true;
      linkFailed_(l.output, l.input, "the link ended before a format was agreed");
    }
    links_.erase(link);
  }
  clientOf_.erase(id);
}

void Consumers::failAll(uint32_t node, int res, const std::string& message) {
  for (const auto& [id, link] : links_)
    if (link->output == node) fail(link->input, res, message);
}

// The error goes through the consumer's client, addressed to its node: the client's stream
// takes it as its own error (what the session manager does when a stream's target is gone).
void Consumers::fail(uint32_t consumer, int res, const std::string& message) {
  const auto it = clientOf_.find(consumer);
  if (it == clientOf_.end() || it->second == SPA_ID_INVALID) return;
  auto* client = static_cast<pw_client*>(
      pw_registry_bind(registry_, it->second, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
  if (client == nullptr) return;
  pw_client_error(client, consumer, res, message.c_str());
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(client));
}

}  // namespace vidrel_pipewire
