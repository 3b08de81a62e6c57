// One writer per data folder: the lock on the folder itself.
#include "local_storage/data_dir_lock.hpp"
#include "local_storage/memory_store.hpp"
#include "storage_fixture.hpp"

namespace corvane::local_storage {
namespace {

using test::StorageTest;
using State = DataDirLock::State;

TEST_F(StorageTest, OneHolderOfTheDataFolderAtATime) {
  {
    auto first = DataDirLock::acquire();
    ASSERT_EQ(first.state(), State::Held);
    // The folder is made for the lock, and nothing appears in it.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(names(), std::vector<std::string>{});

    // A second holder (another process, or another descriptor here) is turned away.
    auto second = DataDirLock::acquire();
    EXPECT_EQ(second.state(), State::Taken);
    EXPECT_EQ(second.message(), "Corvane è già in esecuzione con la cartella dati " + dir.string() +
                                    ". Chiudi l'altra finestra di Corvane prima di avviarlo di nuovo: due istanze "
                                    "aperte insieme perderebbero conversazioni e impostazioni.");
    // The holder itself goes on writing.
    ASSERT_TRUE(save_memory(LocalMemory{}));
    DataDirLock moved = std::move(first);
    EXPECT_EQ(DataDirLock::acquire().state(), State::Taken);
  }
  EXPECT_EQ(DataDirLock::acquire().state(), State::Held);
  EXPECT_EQ(names(), std::vector<std::string>{"memory.json"});
}

}  // namespace
}  // namespace corvane::local_storage
