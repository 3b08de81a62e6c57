/*
 * Registers the two asynchronous commands: connect_to_server, which reads its "url" argument at
 * bind time and holds the shared server_url, and scan_network, which takes no arguments. Each bind
 * step returns a body that runs later, and that body does the network work.
 */
#include "model_servers/model_servers_commands.hpp"

#include "model_servers/server_probe.hpp"

namespace corvane::model_servers {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

void register_model_servers_commands(commands::CommandTable& t, std::shared_ptr<FifoLocked<std::string>> server_url) {
  t.add({.name = "connect_to_server", .mode = Mode::Async, .takes_state = true,
         .bind = [server_url](ArgReader& a) -> Body {
           auto url = a.text("url");
           return [server_url, url = std::move(url)]() -> Result<json::Json> {
             auto r = connect_to_server(*server_url, url);
             if (!r) return fail(r.error());
             // A connection that succeeds answers JSON null. When the probe fails, its message
             // becomes the command's error.
             return json::Json(nullptr);
           };
         }});
  t.add({.name = "scan_network", .mode = Mode::Async, .takes_state = false,
         .bind = [](ArgReader&) -> Body {
           return []() -> Result<json::Json> {
             json::Json out = json::Json::array();
             for (const auto& s : scan_network()) out.push_back(s);
             return out;
           };
         }});
}

}  // namespace corvane::model_servers
