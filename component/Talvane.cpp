#include "Talvane.h"
#include "BlockMemory.h"

#include <vcl/Palette.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The one live component. The constructor and destructor write it on the creating thread;
// the notification functions read it on the client library's thread.
std::atomic<TTalvane *> liveComponent{nullptr};

const char *const OnlyOneMessage =
    "The ICQ API will only support one TTalvane component in an application";

// The length of a record's text field: up to its first zero byte, or the whole field when it
// has none. The fields are read a machine word at a time, since every record of a long list
// has nine of them to measure; the lowest byte flagged in a word is its first zero byte (the
// flags above it may be false, and are not looked at).
template <std::size_t N> std::size_t FieldLength(const char (&field)[N]) {
  if constexpr (std::endian::native != std::endian::little) {
    return strnlen(field, N);
  } else {
    using Word = std::uintptr_t;
    constexpr Word ones = ~Word{0} / 0xff, highs = ones << 7;
    std::size_t i = 0;
    for (; i + sizeof(Word) <= N; i += sizeof(Word)) {
      Word word;
      std::memcpy(&word, field + i, sizeof(word));
      if (const Word zeros = (word - ones) & ~word & highs)
        return i + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
    }
    for (; i < N; ++i)
      if (field[i] == 0) return i;
    return N;
  }
}

// A record's text field as a new string, made at its known length.
template <std::size_t N> String Text(const char (&field)[N]) {
  return String(field, FieldLength(field));
}

// The blocks that TUserData objects live in. A block begins with the count of what holds it
// (each object in it, and its maker while it is being filled) and the heap it came from, then
// come its slots: each the address of its block, then one object. The block goes back to its
// heap when its last holder lets go, so an object in it is freed as any other, by its own delete,
// in any order and on any thread.
struct UserBlock {
  std::atomic<int> holders;
  void *heap; // where its memory goes back to
};

constexpr std::size_t SlotAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

constexpr std::size_t Aligned(std::size_t size) {
  return (size + SlotAlignment - 1) / SlotAlignment * SlotAlignment;
}

constexpr std::size_t BlockHeaderSize = Aligned(sizeof(UserBlock));
constexpr std::size_t SlotHeaderSize = Aligned(sizeof(void *)); // the block's address
constexpr std::size_t UserSlotSize = SlotHeaderSize + Aligned(sizeof(TUserData));

// The most objects a list's block holds. A list of many costs one allocation per this many
// users, and its blocks (some 24 KB each) stay below the size whose release makes glibc merge
// all its free lists at once (64 KB). An object that an application keeps from a list keeps
// its block, so this also bounds what a few kept objects hold on to.
constexpr int UsersPerBlock = 64;

UserBlock *NewUserBlock(std::size_t slotBytes, int holders) {
  if (slotBytes > std::numeric_limits<std::size_t>::max() - BlockHeaderSize) throw std::bad_alloc();
  const userblocks::BlockMemory memory = userblocks::AllocateBlock(BlockHeaderSize + slotBytes);
  return ::new (memory.memory) UserBlock{holders, memory.heap};
}

void ReleaseUserBlock(UserBlock *block) {
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const userblocks::BlockMemory memory{block, block->heap};
    block->~UserBlock();
    userblocks::FreeBlock(memory);
  }
}

// Marks the slot at offset in block as the block's and returns where its object goes.
void *UserSlot(UserBlock *block, std::size_t offset) {
  unsigned char *slot = reinterpret_cast<unsigned char *>(block) + BlockHeaderSize + offset;
  ::new (slot) UserBlock *(block);
  return slot + SlotHeaderSize;
}

UserBlock *UserBlockOf(void *object) {
  return *std::launder(
      reinterpret_cast<UserBlock **>(static_cast<unsigned char *>(object) - SlotHeaderSize));
}

// Makes the TUserData objects of a list whose length is known, a block at a time.
class UserMaker {
public:
  explicit UserMaker(int count) : left_(count) {}
  UserMaker(const UserMaker &) = delete;
  UserMaker &operator=(const UserMaker &) = delete;
  ~UserMaker() {
    if (block_) ReleaseUserBlock(block_);
  }

  std::unique_ptr<TUserData> Make(const TBSICQAPI_User *record) {
    if (!block_ || used_ == inBlock_) {
      UserBlock *full = std::exchange(block_, nullptr);
      if (full) ReleaseUserBlock(full);
      inBlock_ = std::clamp(left_, 1, UsersPerBlock);
      block_ = NewUserBlock(static_cast<std::size_t>(inBlock_) * UserSlotSize, 1);
      used_ = 0;
    }
    void *slot = UserSlot(block_, static_cast<std::size_t>(used_) * UserSlotSize);
    ++used_;
    --left_;
    // The object's hold, taken before it exists and let go again if it cannot be made.
    block_->holders.fetch_add(1, std::memory_order_relaxed);
    try {
      return std::unique_ptr<TUserData>(::new (slot) TUserData(record));
    } catch (...) {
      ReleaseUserBlock(block_);
      throw;
    }
  }

private:
  UserBlock *block_ = nullptr;
  int inBlock_ = 0;
  int used_ = 0;
  int left_;
};

// Runs before TComponent's construction, so a refused component never joins its owner.
TComponent *AdmitOnlyOne(TComponent *AOwner) {
  if (liveComponent.load() != nullptr) throw EThereCanBeOnlyOne(OnlyOneMessage);
  return AOwner;
}

// What the client passes, turned into what the event receives.
int EventArg(int32_t value) {
  return value;
}
TEventWindowHandle EventArg(HWND window) {
  return ToEventWindowHandle(window);
}
String EventArg(const char *text) {
  return text ? String(text) : String();
}

// One notification function per event slot; the handler is looked at before any argument is
// converted, so nothing is made for an event without a handler.
template <auto Slot, typename... ApiArgs> void ICQAPI_CALL Notify(ApiArgs... args) {
  TTalvane *component = liveComponent.load();
  if (!component) return;
  const auto &handler = component->*Slot;
  if (!handler) return;
  handler(EventArg(args)...);
}

struct NotificationRow {
  BYTE number;
  void *function;
};

template <typename F> void *AsApiFunction(F *function) {
  return reinterpret_cast<void *>(function);
}

// The client's notification numbers, in the order they are installed and subscribed, and the
// function that raises each one's event. Number 7 is not used.
const NotificationRow NotificationTable[] = {
    {ICQAPINotify_OnlineListChange, AsApiFunction(&Notify<&TTalvane::OnOnlineListChange, int32_t>)},
    {ICQAPINotify_OnlineFullUserDataChange,
     AsApiFunction(&Notify<&TTalvane::OnOnlineFullUserDataChange, int32_t>)},
    {ICQAPINotify_AppBarStateChange, AsApiFunction(&AppBarStateChange)},
    {ICQAPINotify_OnlinePlacementChange,
     AsApiFunction(&Notify<&TTalvane::OnOnlinePlacementChange>)},
    {ICQAPINotify_OwnerChange, AsApiFunction(&Notify<&TTalvane::OnOwnerChange, int32_t>)},
    {ICQAPINotify_OwnerFullUserDataChange,
     AsApiFunction(&Notify<&TTalvane::OnOwnerFullUserDataChange>)},
    {ICQAPINotify_OnlineListHandleChange,
     AsApiFunction(&Notify<&TTalvane::OnOnlineListHandleChange, HWND>)},
    {ICQAPINotify_FileReceived, AsApiFunction(&Notify<&TTalvane::OnFileReceived, const char *>)},
};
constexpr int NotificationCount = sizeof(NotificationTable) / sizeof(NotificationTable[0]);

String HandleParams() {
  return String("hWindow: ") + EventWindowHandleTypeName;
}

const String HandleParamText = HandleParams();

const TEventInfo PublishedEventTable[] = {
    {"OnOnlineListChange", "TOnlineListChangeEvent", "iType: Integer"},
    {"OnOnlineFullUserDataChange", "TOnlineFullUserDataChangeEvent", "UserID: Integer"},
    {"OnAppBarStateChange", "TAppBarStateChangeEvent", "iDockingState: Integer"},
    {"OnOnlinePlacementChange", "TOnlinePlacementChangeEvent", ""},
    {"OnOwnerChange", "TOwnerChangeEvent", "UserID: Integer"},
    {"OnOwnerFullUserDataChange", "TOwnerFullUserDataChangeEvent", ""},
    {"OnOnlineListHandleChange", "TOnlineListHandleChangeEvent", HandleParamText.c_str()},
    {"OnFileReceived", "TFileReceivedEvent", "filename: String"},
};

// Makes room in list for more items at once, so that a long list is not copied again and
// again as it grows; a length beyond what a list may hold is left to grow as it goes.
void Reserve(TList &list, int more) {
  const long long wanted = static_cast<long long>(list.Count()) + more;
  if (wanted > list.Capacity() && wanted <= TList::MaxListSize)
    list.SetCapacity(static_cast<int>(wanted));
}

// Appends one object per record of an array that the client returned, and leaves iCount at
// the list's count. A negative count or a null array reads nothing.
template <typename Data, typename Record, typename Call>
bool FillList(int &iCount, TList &List, Call call) {
  iCount = 0;
  Record *records = nullptr;
  bool ok = call(&iCount, &records) != FALSE;
  if (ok && records && iCount > 0) {
    Reserve(List, iCount);
    [[maybe_unused]] UserMaker users(iCount);
    for (int i = 0; i < iCount; ++i) {
      std::unique_ptr<Data> item;
      if constexpr (std::is_same_v<Data, TUserData>) {
        item = users.Make(&records[i]);
      } else {
        item = std::make_unique<Data>();
        item->setInfo(&records[i]);
      }
      List.Add(item.get());
      static_cast<void>(item.release()); // the list owns it now
    }
  }
  iCount = List.Count();
  return ok;
}

} // namespace

void ICQAPI_CALL AppBarStateChange(int iDockingState) {
  Notify<&TTalvane::OnAppBarStateChange, int32_t>(iDockingState);
}

TUserData::TUserData(const TBSICQAPI_User *User)
    : UIN(User->UIN), Value1(User->Value1), IP(User->IP), Nickname(Text(User->Nickname)),
      Firstname(Text(User->Firstname)), Lastname(Text(User->Lastname)), Email(Text(User->Email)),
      City(Text(User->City)), State(Text(User->State)), Value2(User->Value2),
      Country(Text(User->Country)), HomePage(Text(User->HomePage)), Age(User->Age),
      Phone(Text(User->Phone)), Byte1(User->Byte1), Value3(User->Value3), Value4(User->Value4) {}

void TUserData::setInfo(const TBSICQAPI_User *User) {
  *this = TUserData(User);
}

void *TUserData::operator new(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - SlotHeaderSize) throw std::bad_alloc();
  return UserSlot(NewUserBlock(SlotHeaderSize + size, 1), 0);
}

void TUserData::operator delete(void *memory, [[maybe_unused]] std::size_t size) {
  if (!memory) return;
  UserBlock *block = UserBlockOf(memory);
#if defined(__SANITIZE_ADDRESS__)
  // A slot is never used again: touching a deleted object, or deleting it twice, is reported.
  __asan_poison_memory_region(static_cast<unsigned char *>(memory) - SlotHeaderSize,
                              SlotHeaderSize + size);
#endif
  ReleaseUserBlock(block);
}

TGroupData::~TGroupData() {
  for (TObject *user : Users)
    delete user;
}

void TGroupData::setInfo(const TBSICQAPI_Group *Group) {
  Name = Text(Group->Name);
  Count = Group->Count;
  if (!Group->Users || Count <= 0) return;
  Reserve(Users, Count);
  UserMaker users(Count);
  for (int i = 0; i < Count; ++i) {
    std::unique_ptr<TUserData> user = users.Make(&Group->Users[i]);
    Users.Add(user.get());
    static_cast<void>(user.release()); // the group owns it now
  }
}

TTalvane::TTalvane(TComponent *AOwner) : TComponent(AdmitOnlyOne(AOwner)) {
  liveComponent.store(this);
}

TTalvane::~TTalvane() {
  UnRegisterNotify();
  TTalvane *self = this;
  liveComponent.compare_exchange_strong(self, nullptr);
}

TEventInfoList TTalvane::PublishedEvents() const {
  return PublishedEventTable;
}

bool TTalvane::GetDockingState(int &iDockingState) {
  return ICQAPICall_GetDockingState(&iDockingState) != FALSE;
}

bool TTalvane::GetFirewallSettings(TBSICQAPI_FireWallData &FireWallData) {
  return ICQAPICall_GetFirewallSettings(&FireWallData) != FALSE;
}

bool TTalvane::GetFullOwnerData(TUserData &UserData) {
  int version = GetVersion();
  TBSICQAPI_User *record = nullptr;
  bool ok = ICQAPICall_GetFullOwnerData(&record, version) != FALSE;
  if (record) {
    if (ok) UserData.setInfo(record);
    ICQAPIUtil_FreeUser(record);
  }
  return ok;
}

bool TTalvane::GetFullUserData(int UserID, TUserData &UserData) {
  int version = GetVersion();
  auto *record = static_cast<TBSICQAPI_User *>(std::calloc(1, sizeof(TBSICQAPI_User)));
  if (!record) return false;
  record->UIN = UserID;
  bool ok = ICQAPICall_GetFullUserData(record, version) != FALSE;
  if (ok) UserData.setInfo(record);
  ICQAPIUtil_FreeUser(record);
  return ok;
}

bool TTalvane::GetOnlineListDetails(int &iCount, TList &List) {
  return FillList<TUserData, TBSICQAPI_User>(iCount, List, ICQAPICall_GetOnlineListDetails);
}

bool TTalvane::GetOnlineListPlacement(int &iPlacement) {
  return ICQAPICall_GetOnlineListPlacement(&iPlacement) != FALSE;
}

bool TTalvane::RegisterNotify() {
  BYTE numbers[NotificationCount];
  for (int i = 0; i < NotificationCount; ++i) {
    ICQAPIUtil_SetUserNotificationFunc(NotificationTable[i].number, NotificationTable[i].function);
    numbers[i] = NotificationTable[i].number;
  }
  return ICQAPICall_RegisterNotify(GetVersion(), NotificationCount, numbers) != FALSE;
}

bool TTalvane::UnRegisterNotify() {
  return ICQAPICall_UnRegisterNotify() != FALSE;
}

bool TTalvane::SendFile(int UserID, const String &Files) {
  return ICQAPICall_SendFile(UserID, Files.c_str()) != FALSE;
}

int TTalvane::GetVersion() {
  int version = 0;
  ICQAPICall_GetVersion(&version);
  return version;
}

HWND TTalvane::GetWindowHandle() {
  HWND window = nullptr;
  ICQAPICall_GetWindowHandle(&window);
  return window;
}

BOOL TTalvane::GetOnlineListType(int &iType) {
  return ICQAPICall_GetOnlineListType(&iType);
}

bool TTalvane::GetGroupOnlineListDetails(int &iCount, TList &List) {
  return FillList<TGroupData, TBSICQAPI_Group>(iCount, List, ICQAPICall_GetGroupOnlineListDetails);
}

BOOL TTalvane::SetOwnerState(int iState) {
  return ICQAPICall_SetOwnerState(iState);
}

BOOL TTalvane::SetOwnerPhoneState(int iState) {
  return ICQAPICall_SetOwnerPhoneState(iState);
}

BOOL TTalvane::SendMessage(int UserID, const String &Msg) {
  return ICQAPICall_SendMessage(UserID, Msg.c_str());
}

BOOL TTalvane::SendURL(int UserID, const String &URL) {
  return ICQAPICall_SendMessage(UserID, URL.c_str());
}

BOOL TTalvane::SendExternal(int UserID, const String &Text1, const String &Text2, bool Flag) {
  return ICQAPICall_SendExternal(UserID, Text1.c_str(), Text2.c_str(), Flag ? TRUE : FALSE);
}

namespace {
TComponent *CreateTalvane(TComponent *AOwner) {
  return new TTalvane(AOwner);
}

TEventInfoList TalvanePublishedEvents() {
  return PublishedEventTable;
}
} // namespace

const TComponentClass TTalvaneClass = {"TTalvane", &CreateTalvane, &TalvanePublishedEvents};

void Register() {
  RegisterComponents("Lumenfold", {&TTalvaneClass});
}
