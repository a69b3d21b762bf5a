// The alias table of the extension methods; Admin.ListMethods lists it after
// the TServerMethods table.
#include "methods/ServerExtensions.h"

namespace korvid {

namespace {

// Builds the alias table of the extension methods: each Add binds an alias to a TServerExtensions
// member with the member's parameter names in order, an "out" prefix marking a parameter handed
// back to the client.
rpc::TMethodTable<TServerExtensions> BuildTable() {
  using S = TServerExtensions;
  rpc::TMethodTable<S> t;
  t.Add("Process.Run", &S::Run,
        {"Dir", "Name", "Params", "WorkDir", "EnvList", "Launcher", "Input", "OutputCallback",
         "out Pid"});
  t.Add("Process.RunTerminal", &S::RunTerminal,
        {"Dir", "Name", "Params", "WorkDir", "EnvList", "Launcher", "Rows", "Cols",
         "OutputCallback", "out Pid"});
  t.Add("Process.List", &S::List, {});
  t.Add("Process.Kill", &S::Kill, {"Id", "Signal"});
  t.Add("Env.Unset", &S::Unset, {"Name"});
  t.Add("Host.ToUtc", &S::ToUtc, {"Stamps"});
  t.Add("Host.FromUtc", &S::FromUtc, {"Times"});
  t.Add("GDB.Start", &S::GDBStart, {"Interpreter", "Args", "Env", "out Capabilities"});
  t.Add("GDB.Read", &S::GDBRead, {"Id", "Wait"});
  t.Add("GDB.Write", &S::GDBWrite, {"Id", "In"});
  t.Add("GDB.Interrupt", &S::GDBInterrupt, {"Id"});
  t.Add("GDB.Input", &S::GDBInput, {"Id", "In"});
  t.Add("Files.PutBatch", &S::PutBatch, {"Dir", "Stream"});
  t.Add("Files.ListTree", &S::ListTree, {"Dir"});
  return t;
}

}  // namespace

const rpc::TMethodTable<TServerExtensions>& TServerExtensions::MethodTable() {
  // The table is built on the first call only; C++ initializes a function-local static once, even
  // when several session threads call this at the same time.
  static const rpc::TMethodTable<TServerExtensions> table = BuildTable();
  return table;
}

}  // namespace korvid
