// Commands of the SQL Server access.
#include "main/command_table.hpp"

namespace corvane {

void register_sql_commands(CommandTable& t) {
  t.add({"sql_connect", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("server");
           a.text("database");
           a.text("authMethod");
           a.opt_text("username");
           a.opt_text("password");
           a.opt_bool("trustServerCertificate");
           return [] { return not_available("sql_connect"); };
         }});
  t.add({"sql_describe_table", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.opt_text("connectionId");
           a.text("schema");
           a.text("table");
           return [] { return not_available("sql_describe_table"); };
         }});
  t.add({"sql_disconnect", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.opt_text("connectionId");
           return [] { return not_available("sql_disconnect"); };
         }});
  t.add({"sql_list_tables", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.opt_text("connectionId");
           return [] { return not_available("sql_list_tables"); };
         }});
  t.add({"sql_query", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.opt_text("connectionId");
           a.text("query");
           return [] { return not_available("sql_query"); };
         }});
}

}  // namespace corvane
