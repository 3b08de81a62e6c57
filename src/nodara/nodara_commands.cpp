// Commands of the node server and of the backend choice: the node-server client, the backend
// configuration and its automatic choice.
#include "nodara/nodara_commands.hpp"

#include "nodara/backend_store.hpp"
#include "model_api/server_client.hpp"
#include "nodara/auto_configure.hpp"
#include "model_servers/model_server.hpp"
#include "nodara/nodara_client.hpp"
#include "nodara/service_scan.hpp"

namespace corvane::nodara {

using commands::ArgReader;
using commands::Body;
using commands::Mode;
using model_servers::has_control_characters;

// The authentication asked for by connect_nodara's arguments.
Result<model_api::AuthMethod> auth_from_arguments(const std::optional<std::string>& method,
                                             const std::optional<std::string>& token,
                                             const std::optional<std::string>& username,
                                             const std::optional<std::string>& password) {
  // The method is compared as an optional string, so an absent method or any other text, such as
  // "Bearer", falls through to no authentication.
  if (method == "bearer") {
    if (!token) return fail("Token richiesto per autenticazione Bearer");
    // Such a token cannot travel in a header; refuse it rather than connect without it.
    if (has_control_characters(*token)) return fail("Token non valido: contiene caratteri di controllo");
    return model_api::AuthMethod{model_api::AuthBearer{*token}};
  }
  // Basic needs both parts; the username is checked first, so when both are missing only its error
  // is reported.
  if (method == "basic") {
    if (!username) return fail("Username richiesto per autenticazione Basic");
    if (!password) return fail("Password richiesta per autenticazione Basic");
    // Base64 carries any byte, so the header value is always sendable.
    return model_api::AuthMethod{model_api::AuthBasic{*username, *password}};
  }
  return model_api::AuthMethod{model_api::AuthNone{}};
}

// Arguments are read in bind, and the closure it returns does the work. Every body captures the
// handles by value, so the shared pointers keep the state alive as long as the body exists.
void register_nodara_commands(commands::CommandTable& t, NodaraHandles h) {
  t.add({.name = "connect_nodara", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader& a) -> Body {
           auto endpoint = a.text("endpoint");
           auto method = a.opt_text("authMethod");
           auto token = a.opt_text("token");
           auto username = a.opt_text("username");
           auto password = a.opt_text("password");
           return [=]() -> Result<json::Json> {
             auto auth = auth_from_arguments(method, token, username, password);
             if (!auth) return fail(auth.error());
             // The server is probed with the requested authentication before anything is stored,
             // so a failed probe leaves the current configuration as it was.
             if (!check_nodara_health(endpoint, *auth)) return fail("Impossibile connettersi ad Nodara");
             // Only kind, endpoint and auth are set; every other field keeps the value of a
             // default-constructed BackendConfig.
             model_api::BackendConfig config;
             config.kind = model_api::BackendKind::Nodara;
             config.endpoint = endpoint;
             config.auth = std::move(*auth);
             // This is the same call that set_backend_config and auto_configure make, with all
             // three handles, so every writer goes through one path.
             store_backend_config(*h.backend_config, *h.nodara_client, *h.server_url, config);
             return json::Json(nullptr);
           };
         }});
  t.add({.name = "check_backend_health", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader&) -> Body {
           return [h]() -> Result<json::Json> {
             // Held for the whole probe.
             auto g = h.backend_config->lock();
             // Any kind other than Nodara is probed as an Ollama server at the endpoint, without
             // authentication.
             bool ok = g->kind == model_api::BackendKind::Nodara ? check_nodara_health(g->endpoint, g->auth)
                                                            : check_ollama_health(g->endpoint);
             return json::Json(ok);
           };
         }});
  t.add({.name = "get_nodara_nodes", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader&) -> Body {
           return [h]() -> Result<json::Json> {
             model_api::BackendKind kind;
             {
               // Only the kind is copied under the lock, which is released before the node
               // request; get_nodes takes the client's own lock.
               auto g = h.backend_config->lock();
               kind = g->kind;
             }
             if (kind != model_api::BackendKind::Nodara) return fail("Questa funzione è disponibile solo con backend Nodara");
             return model_api::out_of_memory_as_error([&]() -> Result<json::Json> {
               auto nodes = h.nodara_client->get_nodes();
               // The prefix matches the out-of-memory message given below, so both kinds of
               // failure read alike.
               if (!nodes) return fail("Errore recupero nodi Nodara: " + nodes.error().message());
               // The list keeps the order in which get_nodes returned the nodes.
               return model_api::json_list(*nodes, [](const NodaraNode& n) { return to_json(n); });
             }, "Errore recupero nodi Nodara: Not enough memory for the Nodara nodes response");
           };
         }});
  // The scan uses no shared state, so it captures nothing and relies on scan_services' default
  // address lookup.
  t.add({.name = "scan_services", .mode = Mode::Async, .takes_state = false,
         .bind = [](ArgReader&) -> Body {
           return []() -> Result<json::Json> { return to_json(scan_services()); };
         }});
  t.add({.name = "set_backend_config", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader& a) -> Body {
           // The configuration is parsed when the command is bound and moved into the body, so the
           // body only stores it.
           auto config = a.record<model_api::BackendConfig>("config", model_api::read_backend_config);
           return [h, config = std::move(config)]() -> Result<json::Json> {
             store_backend_config(*h.backend_config, *h.nodara_client, *h.server_url, config);
             return json::Json(nullptr);
           };
         }});
  t.add({.name = "get_backend_config", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader&) -> Body {
           return [h]() -> Result<json::Json> {
             model_api::BackendConfig copy;
             {
               auto g = h.backend_config->lock();
               // The configuration is copied under the lock and converted after release, so
               // serialization does not hold up writers.
               copy = *g;
             }
             return to_json(copy);
           };
         }});
  t.add({.name = "auto_configure", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader&) -> Body {
           return [h]() -> Result<json::Json> {
             auto config = auto_configure_backend();
             store_backend_config(*h.backend_config, *h.nodara_client, *h.server_url, config);
             // The chosen configuration is also returned, so the page sees what was stored.
             return to_json(config);
           };
         }});
}

}  // namespace corvane::nodara
