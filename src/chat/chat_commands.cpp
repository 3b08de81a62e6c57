// Commands of the chat and model backends.
#include "chat/backend_config.hpp"
#include "chat/backend_store.hpp"
#include "chat/chat.hpp"
#include "chat/message.hpp"
#include "chat/models.hpp"
#include "chat/server_client.hpp"
#include "chat/server_probe.hpp"
#include "chat/service_scan.hpp"
#include "chat/timestamp.hpp"
#include "main/command_table.hpp"
#include "nodara/auto_configure.hpp"

namespace corvane {

void register_chat_commands(CommandTable& t) {
  t.add({"chat", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           auto model = a.text("model");
           auto messages =
               a.record<std::vector<chat::Message>>("messages", [](const json::Doc& d, const json::Json& v) {
                 return chat::read_messages(d, v);
               });
           return [state, model = std::move(model), messages = std::move(messages),
                   cancel = chat::register_chat_call()]() mutable -> Result<json::Json> {
             return chat::out_of_memory_as_error([&]() -> Result<json::Json> {
               auto answer = chat::chat(*state, model, std::move(messages), cancel);
               if (!answer) return fail(answer.error());
               return chat::to_json(*answer);
             }, chat::kAnswerOutOfMemory);
           };
         }});
  // The page leaves a conversation whose answer it no longer wants: every chat call made
  // before this one is dropped. Synchronous, so it is ordered with the calls around it.
  t.add({"cancel_chat", Mode::Sync, false, [](ArgReader&, const AppStatePtr&) -> Body {
           return []() -> Result<json::Json> {
             chat::cancel_chat_calls();
             return json::Json(nullptr);
           };
         }});
  t.add({"get_timestamp_cmd", Mode::Sync, false, [](ArgReader&, const AppStatePtr&) -> Body {
           return []() -> Result<json::Json> { return json::Json(chat::get_timestamp()); };
         }});
  t.add({"list_models", Mode::Async, true, [](ArgReader&, const AppStatePtr& state) -> Body {
           return [state]() -> Result<json::Json> {
             return chat::out_of_memory_as_error([&]() -> Result<json::Json> {
               auto models = chat::list_models(*state);
               if (!models) return fail(models.error());
               json::Json out = json::Json::array();
               for (const auto& m : *models) out.push_back(chat::to_json(m));
               return out;
             }, chat::kAnswerOutOfMemory);
           };
         }});
  t.add({"connect_to_server", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           auto url = a.text("url");
           return [state, url = std::move(url)]() -> Result<json::Json> {
             auto r = chat::connect_to_server(*state, url);
             if (!r) return fail(r.error());
             return json::Json(nullptr);
           };
         }});
  t.add({"scan_network", Mode::Async, false, [](ArgReader&, const AppStatePtr&) -> Body {
           return []() -> Result<json::Json> {
             json::Json out = json::Json::array();
             for (const auto& s : chat::scan_network()) out.push_back(s);
             return out;
           };
         }});
  t.add({"scan_services", Mode::Async, false, [](ArgReader&, const AppStatePtr&) -> Body {
           return []() -> Result<json::Json> { return chat::to_json(chat::scan_services()); };
         }});
  t.add({"set_backend_config", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           auto config = a.record<chat::BackendConfig>("config", chat::read_backend_config);
           return [state, config = std::move(config)]() -> Result<json::Json> {
             chat::store_backend_config(*state, config);
             return json::Json(nullptr);
           };
         }});
  t.add({"get_backend_config", Mode::Async, true, [](ArgReader&, const AppStatePtr& state) -> Body {
           return [state]() -> Result<json::Json> {
             chat::BackendConfig copy;
             {
               auto g = state->backend_config.lock();
               copy = *g;
             }
             return chat::to_json(copy);
           };
         }});
  t.add({"auto_configure", Mode::Async, true, [](ArgReader&, const AppStatePtr& state) -> Body {
           return [state]() -> Result<json::Json> {
             auto config = nodara::auto_configure_backend();
             chat::store_backend_config(*state, config);
             return chat::to_json(config);
           };
         }});
}

}  // namespace corvane
