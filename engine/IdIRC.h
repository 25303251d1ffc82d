// The IRC client component TIdIRC, its events, its CTCP answer texts and its user and channel
// registry. The one public header of the engine.
//
// Threads: every public operation, every event and every registry access happens on the main
// thread (the thread that pumps CheckSynchronize). The reader thread only reads lines and hands
// each one over with TIdThread::Synchronize.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Classes.h"
#include "RegistryIndex.h"
#include "TcpClient.h"
#include "Thread.h"
#include "Timer.h"

class TIdIRC;
class TIdIRCUser;
class TIdIRCUsers;
class TIdIRCChannel;
class TIdIRCChannels;
struct TIdIRCTestAccess;    // tests and benchmarks reach the line state through it
struct TIdIRCNumericReply;  // one row of the numeric reply table (Numerics.cpp)
struct TIdIRCNamedCommand;  // one row of the named command table (Commands.cpp)
class TIdIRCNegotiation;    // capability negotiation and SASL of one connection (Capabilities.cpp)

// ---------------------------------------------------------------------------------------------
// Enumerations and sets

enum TIdIRCLinkState : std::uint8_t {
  lsClosing,
  lsClosed,
  lsConnecting,
  lsRegistering,
  lsRegistered
};

enum TIdIRCUserMode : std::uint8_t { umInvisible, umOperator, umServerNotices, umWallops };
using TIdIRCUserModes = TSet<TIdIRCUserMode>;

enum TIdIRCChannelMode : std::uint8_t {
  cmPrivate,
  cmSecret,
  cmInviteOnly,
  cmTopicLocked,
  cmNoOutsideMessages,
  cmModerated,
  cmUserLimit,
  cmKey
};
using TIdIRCChannelModes = TSet<TIdIRCChannelMode>;

enum TIdIRCCloseType : std::uint8_t { ctNone, ctParted, ctKicked };

enum TIdIRCChannelUpdateType : std::uint8_t {
  cuMode,
  cuTopic,
  cuUser,
  cuNames,
  cuNick,
  cuJoin,
  cuPart,
  cuKick,
  cuQuit
};

// ---------------------------------------------------------------------------------------------
// Event types. Records are lent for the handler only; nullptr stands for none.

using TIdIRCOnMessage = std::function<void(TObject* Sender, TIdIRCUser* AUser,
                                           TIdIRCChannel* AChannel, const std::string& Content)>;
using TIdIRCOnJoin =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel)>;
using TIdIRCOnJoined = std::function<void(TObject* Sender, TIdIRCChannel* AChannel)>;
using TIdIRCOnPart =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel)>;
using TIdIRCOnParted = std::function<void(TObject* Sender, TIdIRCChannel* AChannel)>;
using TIdIRCOnKick = std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCUser* AVictim,
                                        TIdIRCChannel* AChannel)>;
using TIdIRCOnKicked =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel)>;
using TIdIRCOnNickChange =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, const std::string& ANewNick)>;
using TIdIRCOnNickChanged = std::function<void(TObject* Sender, const std::string& AOldNick)>;
using TIdIRCOnTopic =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                       const std::string& AChanName, const std::string& ATopic)>;
using TIdIRCOnQuit = std::function<void(TObject* Sender, TIdIRCUser* AUser)>;
using TIdIRCOnNames =
    std::function<void(TObject* Sender, TIdIRCUsers* AUsers, TIdIRCChannel* AChannel)>;
using TIdIRCOnInvite =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, const std::string& AChannel)>;
using TIdIRCOnError = std::function<void(TObject* Sender, TIdIRCUser* AUser,
                                         const std::string& ANumeric, const std::string& AError)>;
using TIdIRCOnAway = std::function<void(TObject* Sender, TIdIRCUser* AUser)>;
using TIdIRCOnAwayChange = std::function<void(TObject* Sender, const std::string& AContent)>;
using TIdIRCOnWallops =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, const std::string& AContent)>;
using TIdIRCOnSystem =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, int ACmdCode,
                       const std::string& ACommand, const std::string& AContent)>;
using TIdIRCOnRaw =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, const std::string& ACommand,
                       const std::string& AContent, bool& Suppress)>;
using TIdIRCOnOp = std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                                      TIdIRCUser* ATarget)>;
using TIdIRCOnBan = std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                                       const std::string& AHostmask)>;
using TIdIRCOnChannelMode =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                       const std::string& AChanName, const std::string& AModes)>;
using TIdIRCOnChannelModeChanged =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel)>;
using TIdIRCOnUserMode = std::function<void(TObject* Sender, const std::string& AModes)>;
using TIdIRCOnInviting =
    std::function<void(TObject* Sender, const std::string& ANick, const std::string& AChannel)>;
using TIdIRCOnKill = std::function<void(TObject* Sender, TIdIRCUser* User,
                                        const std::string& AVictim, const std::string& AReason)>;
using TIdIRCOnUnknownCommand = std::function<void(
    TObject* Sender, TIdIRCUser* AUser, const std::string& ACommand, const std::string& AContent)>;
using TIdIRCOnCTCPQuery =
    std::function<void(TObject* Sender, TIdIRCUser* User, TIdIRCChannel* AChannel,
                       const std::string& Command, const std::string& Args, bool& ASuppress)>;
using TIdIRCOnCTCPReply =
    std::function<void(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                       const std::string& Command, const std::string& Args)>;
using TIdIRCOnSend = std::function<void(TObject* Sender, const std::string& ACommand)>;
using TIdIRCOnNicksInUse = std::function<void(TObject* Sender, std::string& ANick)>;
using TIdIRCOnSocketError =
    std::function<void(TObject* Sender, const std::string& ASocket, const std::string& AMsg)>;
using TIdIRCOnNoTopic =
    std::function<void(TObject* Sender, TIdIRCChannel* AChannel, const std::string& AContent)>;
using TIdIRCOnDCCChat = std::function<void(TObject* Sender, const std::string& ANick,
                                           const std::string& AIp, const std::string& APort)>;
using TIdIRCOnDCCSend = std::function<void(
    TObject* Sender, const std::string& ANick, const std::string& AIp, const std::string& APort,
    const std::string& AFileName, const std::string& AFileSize)>;
using TIdIRCOnDCCResume =
    std::function<void(TObject* Sender, const std::string& ANick, const std::string& APort,
                       const std::string& AFileName, const std::string& APosition)>;
using TIdIRCOnDCCAccept = TIdIRCOnDCCResume;
using TIdIRCOnLinks =
    std::function<void(TObject* Sender, const std::string& AMask, const std::string& AServer,
                       const std::string& AHopCount, const std::string& AServerInfo)>;
using TIdIRCOnList =
    std::function<void(TObject* Sender, const TStringList& AChans, int APosition, bool ALast)>;
// ASuccess: logged in. AMessage: the server's text, or why no login was tried.
using TIdIRCOnSASLResult =
    std::function<void(TObject* Sender, bool ASuccess, const std::string& AMessage)>;
// AAttempt: 1 for the first attempt after the connection was lost, then 2, 3, ... until one
// registers. ADelayMs: how long from now the attempt starts.
using TIdIRCOnReconnect = std::function<void(TObject* Sender, int AAttempt, int ADelayMs)>;
// Sender is the channel record itself.
using TIdIRCOnChannelUpdate = std::function<void(
    TObject* Sender, TIdIRCChannelUpdateType AUpdateType, TIdIRCUser* AUser, int AInfo)>;

using TIdIRCChannelCompare = void (*)(TIdIRCChannels* Sender, TIdIRCChannel* AItem1,
                                      TIdIRCChannel* AItem2, int& AResult);

// ---------------------------------------------------------------------------------------------
// Registry: users
//
// Each collection keeps its entries in slots that are only appended to; a removed entry leaves a
// dead slot and a Fenwick tree gives each live entry its index, so that a removal costs no more
// with 50,000 entries than with 5,000 while indices still run 0 to Count() - 1 in order of
// creation, the later entries moving up one place when an entry goes (RegistryIndex.h).

// One reference-counted record per nick that some part of the engine holds.
class TIdIRCUser : public TObject {
 public:
  TIdIRCUser(TIdIRC* AClient, const std::string& ANick, const std::string& AAddress);
  ~TIdIRCUser() override;

  const std::string& Nick() const { return FNick; }
  const std::string& Address() const;
  const std::string& Reason() const;
  int RefCount() const { return FRefCount; }
  TIdIRC* Client() const { return FClient; }

 private:
  friend class TIdIRCUsers;
  friend class TIdIRC;
  friend struct TIdIRCTestAccess;

  // The address and the reason, kept aside: most records (members listed by a names reply) never
  // get either, and two strings of their own would be more than a third of every such record.
  struct TExtra {
    std::string Address;
    std::string Reason;
  };

  TIdIRC* FClient;
  std::string FNick;
  std::unique_ptr<TExtra> FExtra;  // nullptr while both are empty
  void SetAddress(const std::string& AValue);
  void SetReason(const std::string& AValue);
  int FRefCount = 1;
  std::int32_t FSlot = -1;      // slot in the collection, kept current by TIdIRCUsers
  std::int32_t FNextSame = -1;  // slot of the next record under the same fold key, or -1
  std::uint32_t FFoldHash = 0;  // FoldHash(AnsiFoldKey(FNick)), kept current by TIdIRCUsers
};

// The user collection. Owns its records; lookups go through an index by fold key and give the
// result of a linear scan from index 0 (the first record whose nick matches, ignoring case).
class TIdIRCUsers : public TObject {
 public:
  explicit TIdIRCUsers(TIdIRC* AClient);
  ~TIdIRCUsers() override;
  TIdIRCUsers(const TIdIRCUsers&) = delete;
  TIdIRCUsers& operator=(const TIdIRCUsers&) = delete;

  // Find-or-create; the returned record carries one more reference. A non-empty AAddress that
  // differs from the stored one replaces it.
  TIdIRCUser* Add(const std::string& ANick, const std::string& AAddress);
  // Drops one reference; the record is destroyed when none is left and it is the first record
  // under its nick.
  void Release(TIdIRCUser* AUser);
  bool Find(const std::string& ANick, int& AIndex) const;
  TIdIRCUser* Lookup(const std::string& ANick) const;
  int Count() const { return FRank.Live(); }
  TIdIRCUser* Items(int AIndex) const;
  // Empties the collection. Records still lent to the line being handled (its sender, a kick
  // victim) stay alive, outside the collection, until that line's handling ends.
  void Clear();

 private:
  friend class TIdIRC;         // renames a record (NICK) through Rename
  friend class TIdIRCChannel;  // adds the members of a names reply through AddFolded
  friend struct TIdIRCTestAccess;
  friend class irc_detail::TFoldIndex<TIdIRCUsers>;
  // Add for a nick whose fold key AKey and its hash AHash the caller has at hand.
  TIdIRCUser* AddFolded(const std::string& ANick, const std::string& AAddress,
                        const std::string& AKey, std::uint32_t AHash);
  TIdIRCUser* Reuse(TIdIRCUser* AUser, const std::string& AAddress);
  TIdIRCUser* Create(const std::string& ANick, const std::string& AAddress, std::uint32_t AHash);
  // Gives AUser the nick ANewNick, keeping the index consistent.
  void Rename(TIdIRCUser* AUser, const std::string& ANewNick);
  void Destroy(TIdIRCUser* AUser);
  void Compact();
  // Folds ANick into FKeyBuf and hashes it into AHash; the first record under that key.
  TIdIRCUser* FirstOf(const std::string& ANick, std::uint32_t& AHash) const;
  bool Holds(const TIdIRCUser* AUser) const;
  // What the fold-key index asks of its owner (RegistryIndex.h).
  std::uint32_t HashOf(int ASlot) const { return Slot(ASlot)->FFoldHash; }
  std::int32_t& NextOf(int ASlot) { return Slot(ASlot)->FNextSame; }
  bool HasKey(int ASlot, const std::string& AKey) const;
  bool SameKey(int ASlot, int AOther) const;
  TIdIRCUser* Slot(int ASlot) const { return FItems[static_cast<std::size_t>(ASlot)]; }

  TIdIRC* FClient;
  // Every record lives in FPool and is owned by the collection: by FItems while it is in a slot,
  // by FRetired after a Clear.
  irc_detail::TRecordPool<TIdIRCUser> FPool;
  irc_detail::TChunkedSlots<TIdIRCUser*> FItems;  // nullptr: a dead slot
  irc_detail::TLiveRank FRank;
  irc_detail::TFoldIndex<TIdIRCUsers> FIndex;
  mutable std::string FKeyBuf;    // fold key scratch, so a lookup allocates nothing
  mutable std::string FOtherKey;  // fold key scratch for SameKey
  // The address storage of the last record destroyed, for the next record made (Create).
  std::unique_ptr<TIdIRCUser::TExtra> FSpareExtra;
  // Records taken out by Clear, freed by FreeRetired once no line handling can still use them
  // (Connect called from an event handler clears the registry under the line's feet).
  std::vector<TIdIRCUser*> FRetired;
  void FreeRetired();
};

// ---------------------------------------------------------------------------------------------
// Registry: channels

// The member list of a channel: one entry per member nick in the order the members were added,
// each carrying its member flags (1 operator, 2 voice). Read like the platform's string list:
// Strings(i) the nick, Objects(i) the flags; an index outside 0 .. Count() - 1 throws EListError.
// Index access costs a logarithmic walk once members have left, a constant one before.
class TIdIRCMemberList : public TObject {
 public:
  int Count() const { return FRank.Live(); }
  const std::string& Strings(int AIndex) const { return FEntries[Checked(AIndex)].Name; }
  std::intptr_t Objects(int AIndex) const { return FFlags[Checked(AIndex)]; }
  // Index of the first entry whose nick equals AText byte for byte, or -1.
  int IndexOf(const std::string& AText) const;

 private:
  friend class TIdIRCChannel;
  friend struct TIdIRCTestAccess;
  friend class irc_detail::TFoldIndex<TIdIRCMemberList>;
  struct TEntry {
    std::string Name;
    std::uint32_t Hash = 0;  // FoldHash of the nick's fold key
    std::int32_t Next = -1;  // the next slot under the same fold key, or -1
  };
  static constexpr std::uint8_t DeadSlot = 0x80;  // in FFlags: the entry has gone

  std::size_t Checked(int AIndex) const;
  // The first slot under the fold key AKey, or -1.
  int FirstSlot(const std::string& AKey, std::uint32_t AHash) const {
    return FIndex.First(*this, AKey, AHash);
  }
  int IndexOfSlot(int ASlot) const { return FRank.RankOf(ASlot); }
  // A new last entry; returns its index.
  int Append(const std::string& ANick, std::uint8_t AFlags, std::uint32_t AHash);
  void Remove(int ASlot);
  void Rename(int ASlot, const std::string& ANewNick, std::uint32_t AHash);
  void Compact();
  // What the fold-key index asks of its owner (RegistryIndex.h).
  std::uint32_t HashOf(int ASlot) const { return FEntries[static_cast<std::size_t>(ASlot)].Hash; }
  std::int32_t& NextOf(int ASlot) { return FEntries[static_cast<std::size_t>(ASlot)].Next; }
  bool HasKey(int ASlot, const std::string& AKey) const;
  bool SameKey(int ASlot, int AOther) const;

  irc_detail::TChunkedSlots<TEntry> FEntries;
  std::vector<std::uint8_t> FFlags;  // member flags, or DeadSlot
  irc_detail::TLiveRank FRank;
  irc_detail::TFoldIndex<TIdIRCMemberList> FIndex;
  mutable std::string FOtherKey;  // fold key scratch for SameKey
};

// One record per channel the client has joined. Raises OnChannelUpdate (a copy of the
// component's handler taken at construction) with itself as Sender on each change.
class TIdIRCChannel : public TObject {
 public:
  TIdIRCChannel(TIdIRC* AClient, const std::string& AName);
  ~TIdIRCChannel() override;

  const std::string& Name() const { return FName; }
  const std::string& Topic() const { return FTopic; }
  TIdIRCChannelModes Mode() const { return FMode; }
  int Limit() const { return FLimit; }
  const std::string& Key() const { return FKey; }
  // The member list: one entry per member nick, its integer the member flags (1 operator, 2 voice).
  const TIdIRCMemberList& Names() const { return FNames; }
  bool Active() const { return FActive; }
  TIdIRCCloseType CloseType() const { return FCloseType; }
  TIdIRC* Client() const { return FClient; }

  void SetTopic(const std::string& AValue);  // cuTopic
  void SetMode(TIdIRCChannelModes AValue);   // cuMode
  void SetLimit(int AValue);                 // cuMode
  void SetKey(const std::string& AValue);    // cuMode
  void SetActive(bool AValue) { FActive = AValue; }
  void SetCloseType(TIdIRCCloseType AValue) { FCloseType = AValue; }

  // One entry of a names reply ("@nick", "+nick", "@nick+", "nick"): a new member entry with its
  // flags and one reference on the user's record; nullptr (and no change) for a listed nick.
  TIdIRCUser* AddMember(const std::string& ANick, const std::string& AAddress);
  // AddMember for each name of a names reply's list: the text between blanks, and after the last
  // blank; two blanks in a row give an empty name.
  void AddMembers(std::string_view ANames, const std::string& AAddress);
  bool FindMember(const std::string& ANick, int& AIndex) const;
  void SetOp(TIdIRCUser* AUser);                                      // cuUser
  void ClearOp(TIdIRCUser* AUser);                                    // cuUser
  void SetVoice(TIdIRCUser* AUser);                                   // cuUser
  void ClearVoice(TIdIRCUser* AUser);                                 // cuUser
  void RenameMember(TIdIRCUser* AUser, const std::string& ANewNick);  // cuNick
  void MemberJoined(TIdIRCUser* AUser);                               // cuJoin
  void MemberParted(TIdIRCUser* AUser);  // cuPart, before the entry goes
  void MemberKicked(TIdIRCUser* AUser);  // cuKick, before the entry goes
  void MemberQuit(TIdIRCUser* AUser);    // cuQuit, before the entry goes

  // The record's own copy of the component's OnChannelUpdate, taken at construction.
  const TIdIRCOnChannelUpdate& OnChannelUpdate() const { return FOnChannelUpdate; }

 private:
  friend class TIdIRCChannels;
  friend struct TIdIRCTestAccess;

  // Raises the record's handler; false when the handler destroyed this record.
  bool Update(TIdIRCChannelUpdateType AType, TIdIRCUser* AUser, int AInfo);
  void ChangeFlags(TIdIRCUser* AUser, std::uint8_t ASet, std::uint8_t AClear);
  void RemoveMember(TIdIRCUser* AUser, TIdIRCChannelUpdateType AType);
  // AddMember for a name already taken apart: the nick, its flags, its fold key and its hash.
  TIdIRCUser* AddFoldedMember(const std::string& ANick, std::uint8_t AFlags,
                              const std::string& AKey, std::uint32_t AHash,
                              const std::string& AAddress);
  // Folds ANick into FKeyBuf, hashes it into AHash; the slot of the first entry under that key,
  // or -1.
  int MemberSlot(const std::string& ANick, std::uint32_t& AHash) const;

  TIdIRC* FClient;
  std::string FName;
  std::string FTopic;
  TIdIRCChannelModes FMode;
  int FLimit = 0;
  std::string FKey;
  TIdIRCMemberList FNames;
  bool FActive = false;
  TIdIRCCloseType FCloseType = ctNone;
  TIdIRCOnChannelUpdate FOnChannelUpdate;
  std::int32_t FSlot = -1;         // slot in the collection, kept current by TIdIRCChannels
  std::string FFoldKey;            // AnsiFoldKey(FName)
  mutable std::string FKeyBuf;     // fold key scratch
  std::string FNameBuf;            // AddMember's decoded name
  bool* FDestroyedFlag = nullptr;  // set by the destructor while a handler of this record runs
};

class TIdIRCChannels : public TObject {
 public:
  explicit TIdIRCChannels(TIdIRC* AClient);
  ~TIdIRCChannels() override;
  TIdIRCChannels(const TIdIRCChannels&) = delete;
  TIdIRCChannels& operator=(const TIdIRCChannels&) = delete;

  // A fresh record at the end; a record of the same name (ignoring case) is destroyed first.
  TIdIRCChannel* Add(const std::string& AName);
  void Remove(const std::string& AName);
  bool Find(const std::string& AName, int& AIndex) const;
  TIdIRCChannel* Lookup(const std::string& AName) const;
  int Count() const { return FRank.Live(); }
  TIdIRCChannel* Items(int AIndex) const;
  void Clear();
  // Apply the channel operation of the same name to every record.
  void RenameMember(TIdIRCUser* AUser, const std::string& ANewNick);
  void MemberQuit(TIdIRCUser* AUser);
  // Quicksort by CompareProc (records comparing equal may change places).
  virtual void Sort();

  TIdIRCChannelCompare CompareProc = nullptr;

 private:
  friend class TIdIRC;  // frees the records that Clear retired
  friend struct TIdIRCTestAccess;
  void Destroy(TIdIRCChannel* AChannel);
  void Compact();
  TIdIRCChannel* FirstOf(const std::string& AName) const;  // folds into FKeyBuf
  void QuickSort(int L, int R);
  int Compare(TIdIRCChannel* AItem1, TIdIRCChannel* AItem2);
  void Exchange(int I, int J);

  TIdIRC* FClient;
  std::vector<std::unique_ptr<TIdIRCChannel>> FItems;  // nullptr: a dead slot
  irc_detail::TLiveRank FRank;
  // Records taken out by Clear, freed by FreeRetired (see TIdIRCUsers).
  std::vector<std::unique_ptr<TIdIRCChannel>> FRetired;
  void FreeRetired() { FRetired.clear(); }
  // fold key -> the record of that name; Add replaces a record of the same name, so a key never
  // holds two records
  std::unordered_map<std::string, TIdIRCChannel*> FIndex;
  mutable std::string FKeyBuf;  // fold key scratch
};

// ---------------------------------------------------------------------------------------------
// The built-in CTCP answer texts.

class TIdIRCReplies : public TPersistent {
 public:
  TIdIRCReplies() = default;
  // Copies the four texts from another TIdIRCReplies; any other source is ignored.
  void Assign(const TPersistent& Source) override;

  const std::string& Finger() const { return FFinger; }
  void SetFinger(const std::string& AValue) { FFinger = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }
  const std::string& UserInfo() const { return FUserInfo; }
  void SetUserInfo(const std::string& AValue) { FUserInfo = AValue; }
  const std::string& ClientInfo() const { return FClientInfo; }
  void SetClientInfo(const std::string& AValue) { FClientInfo = AValue; }

 private:
  std::string FFinger;
  std::string FVersion;
  std::string FUserInfo;
  std::string FClientInfo;
};

// ---------------------------------------------------------------------------------------------
// The reader thread: reads lines of one connection and hands each to the main thread.

class TIdIRCReadThread : public TIdThread {
 public:
  // A reader only reads and hands over; a small stack keeps hundreds of connections cheap.
  static constexpr std::size_t StackSize = 256 * 1024;

  TIdIRCReadThread(TIdIRC* AClient, std::shared_ptr<TIdSocket> ASocket);

  // Main thread: the component lets go of this reader (Disconnect, a new Connect, destruction).
  // From then on no hand-over of this reader touches the component, and a batch being handed
  // over stops before its next line.
  void Detach();

 protected:
  void Run() override;  // one ReadStep
  void AfterRun() override;

 private:
  // Reads every complete line there is, hands them over in one trip, and returns once the main
  // thread has handled them.
  void ReadStep();
  // Main thread, inside the hand-over: ReceiveLine for each line of the batch, in order.
  void HandBatch();

  TIdIRC* FClient;  // main thread only; nullptr once detached
  std::shared_ptr<TIdSocket> FSocket;
  TIdLineBatch FBatch;  // written by the reader before the hand-over, read during it
  const std::function<void()> FHandBatch;
};

// ---------------------------------------------------------------------------------------------
// The component

class TIdIRC : public TIdTCPClient {
 public:
  static constexpr int TokenCount = 30;

  explicit TIdIRC(TObject* AOwner = nullptr);
  ~TIdIRC() override;
  TIdIRC(const TIdIRC&) = delete;
  TIdIRC& operator=(const TIdIRC&) = delete;

  // --- operations (main thread)

  // Connects and registers (PASS, NICK, USER); returns when the registration lines are written.
  // Throws the platform's exception when the TCP connect (or the TLS handshake) fails,
  // EComponentError "IRC Connect Failed" for a socket error after it. ATimeout and
  // OnConnectWait work as in the TCP client: the lookup, the TCP connect and the TLS handshake
  // together wait that long at most, and raise OnConnectWait while they wait.
  void Connect(int ATimeout = -1) override;
  // Closes the connection (no QUIT is sent); does nothing unless registered or AForce.
  void Disconnect(bool AForce);
  using TIdTCPConnection::Disconnect;  // the platform's own disconnect, without the IRC steps

  // The raw send: CR and LF removed, written with CR LF CR LF, OnSend raised. While closed:
  // OnError "Not connected to server." and nothing else.
  void SendLine(const std::string& ACommand);
  void SendPrivMsg(const std::string& ATarget, const std::string& AText);
  void SendNotice(const std::string& ATarget, const std::string& AText);
  void SendCTCPReply(const std::string& ATarget, const std::string& ACommand,
                     const std::string& AReply);
  void JoinChannel(const std::string& AChannel, const std::string& AKey);
  void PartChannel(const std::string& AChannel, const std::string& AReason);
  void SendMode(const std::string& ATarget, const std::string& AModes, const std::string& AParams);

  // Main thread: the intake of one received line, called by the reader's hand-over for each
  // line of a batch (tests and benchmarks feed lines through it too). Dropped while closed or
  // when empty; else OnReceive, then DispatchLine. An OnReceive handler may destroy the
  // component: the line then ends there.
  void ReceiveLine(std::string_view ALine);

  // True when AName is not empty and begins with "#", "&", "+" or "!".
  static bool IsChannelName(const std::string& AName);

  // --- properties
  //
  // The connection's own come from TIdTCPClient: Host, Port, BoundIP, BoundPort, the read and
  // write limits, and TLS: UseTLS (default false), TLSVerifyPeer (default true), TLSFingerprint,
  // TLSCAFile, TLSCertFile, TLSKeyFile, TLSHandshakeTimeout. With UseTLS, Connect finishes the
  // handshake before OnConnect and registration; a failed one leaves Connect as the
  // EIdSocketError of the handshake ("TLS: certificate verify failed (host name mismatch)"),
  // with nothing left open.

  // Connected: the current nick; otherwise the configured nick.
  const std::string& Nick() const;
  // Connected: sends NICK every time and stores nothing; otherwise sets the configured nick.
  void SetNick(const std::string& AValue);
  const std::string& AltNick() const { return FAltNick; }
  void SetAltNick(const std::string& AValue);
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue);
  const std::string& RealName() const { return FRealName; }
  void SetRealName(const std::string& AValue);
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue);
  TIdIRCUserModes UserMode() const { return FUserMode; }
  // Stored only while the connection is closed and the value differs.
  void SetUserMode(TIdIRCUserModes AValue);
  // The CTCP answer guard, off by default. When on, at most a few automatic CTCP answers go out
  // in any ten seconds (three in all, two to one sender); a query over the limit is still
  // reported through OnCTCPQuery but gets no answer. Guard on or off, an automatic answer whose
  // line would pass 512 bytes is never sent.
  bool CTCPGuard() const { return FCTCPGuard; }
  void SetCTCPGuard(bool AValue) { FCTCPGuard = AValue; }
  TIdIRCReplies& Replies() { return *FReplies; }
  const TIdIRCReplies& Replies() const { return *FReplies; }
  void SetReplies(const TPersistent& AValue) { FReplies->Assign(AValue); }

  // Why the last connection ended on its own: "Connection closed by the server.", "Max line
  // length exceeded.", "Read timeout.", "Write timeout.", "Send queue overflow.", the socket
  // error's text, the message of an exception that a handler threw, or "SASL login failed: "
  // and the server's words when a required login failed. Set before OnDisconnected is raised;
  // empty while connected and after Disconnect.
  const std::string& DisconnectReason() const { return FDisconnectReason; }
  // Paced sending (off by default): a burst of 5 lines, then one per 2 s and one more per 120
  // bytes; PONG goes first. The pace itself is Pacing()/SetPacing() of the connection.
  bool FloodControl() const { return Pacing().Enabled; }
  void SetFloodControl(bool AValue);

  TIdIRCLinkState State() const { return FState; }
  bool Away() const { return FAway; }
  TIdIRCUsers& Users() { return *FUsers; }
  TIdIRCChannels& Channels() { return *FChannels; }
  TObject* Owner() const { return FOwner; }

  // --- capability negotiation and SASL (Capabilities.cpp). All empty (the default): Connect
  // writes no CAP line and the registration is PASS, NICK, USER as ever. Read at Connect.

  // "PLAIN" or "EXTERNAL" (stored in capitals), or "" for no login. Throws EComponentError for
  // any other mechanism.
  const std::string& SASLMechanism() const { return FSASLMechanism; }
  void SetSASLMechanism(const std::string& AValue);
  const std::string& SASLUsername() const { return FSASLUsername; }
  void SetSASLUsername(const std::string& AValue) { FSASLUsername = AValue; }
  // Sent only inside AUTHENTICATE, base64-encoded; OnSend shows those lines as "AUTHENTICATE ****".
  const std::string& SASLPassword() const { return FSASLPassword; }
  void SetSASLPassword(const std::string& AValue) { FSASLPassword = AValue; }
  // True: a failed login ends the negotiation and registration goes on without a login. False
  // (the default): a failed login closes the connection.
  bool SASLOptional() const { return FSASLOptional; }
  void SetSASLOptional(bool AValue) { FSASLOptional = AValue; }
  // Capabilities to request besides "sasl"; only those the server offers are requested.
  const std::vector<std::string>& Capabilities() const { return FCapabilities; }
  void SetCapabilities(std::vector<std::string> AValue) { FCapabilities = std::move(AValue); }
  // The capabilities the server acknowledged on the current connection (empty without CAP).
  const std::vector<std::string>& EnabledCapabilities() const;

  // --- server features (ISupport.cpp)

  // What the server announced in its 005 replies since the last Connect: key -> value ("" for a
  // key without a value). Later lines add and replace keys, "-KEY" removes one. Values are kept
  // with their \\xHH escapes decoded (NETWORK=Quorin\\x20Net reads "Quorin Net").
  const std::map<std::string, std::string>& ISupport() const { return FISupport; }
  // The value of AKey (exact key, letter case counts), or nothing when the server did not
  // announce it.
  std::optional<std::string> ISupportValue(const std::string& AKey) const;

  // --- staying connected (Reconnect.cpp, KeepAlive.cpp). Off by default: left so, the engine
  // writes and raises exactly what it always did.

  // After a connection is lost on its own (the server closed it, a read or write failed or
  // timed out, the send queue overflowed, a ping timed out: whatever DisconnectReason() names),
  // connect again: the n-th attempt waits min(ReconnectMaxDelay, ReconnectMinDelay * 2^(n-1))
  // plus a random 0-25 % of that, and a failed attempt (refused, name lookup, TLS) schedules the
  // next. Back to the first delay once a connection registers; that registration then rejoins
  // the channels held when the connection was lost, with their keys. Disconnect, a Connect of
  // the owner's and destruction cancel a pending attempt; nothing reconnects after Disconnect.
  // Attempts run on the main thread, from CheckSynchronize, with the time-out of the owner's
  // last Connect; OnReconnect announces each, and DisconnectReason() meanwhile says why the
  // connection or the last attempt failed.
  bool AutoReconnect() const { return FAutoReconnect; }
  void SetAutoReconnect(bool AValue);
  // Milliseconds before the first attempt (default 2000, at least 1) and the most any attempt
  // waits (default 300000; never less than ReconnectMinDelay).
  int ReconnectMinDelay() const { return FReconnectMinDelay; }
  void SetReconnectMinDelay(int AValue) { FReconnectMinDelay = AValue < 1 ? 1 : AValue; }
  int ReconnectMaxDelay() const { return FReconnectMaxDelay; }
  void SetReconnectMaxDelay(int AValue) { FReconnectMaxDelay = AValue < 1 ? 1 : AValue; }
  // Whether an attempt is scheduled and has not started.
  bool ReconnectPending() const { return FReconnectTimer.Pending(); }

  // Keep-alive, off while PingInterval is 0 (the default). After PingInterval seconds in which
  // nothing arrived, "PING :keepalive" is sent; when PingTimeout (seconds, 0: no limit) passes
  // after it with nothing at all arriving, the connection is lost with DisconnectReason() "Ping
  // timeout" and OnDisconnected once (and AutoReconnect applies). The server's PONG to it raises
  // OnReceive and OnRaw but not OnUnknownCommand. Read at Connect; negative values count as 0.
  int PingInterval() const { return FPingInterval; }
  void SetPingInterval(int ASeconds) { FPingInterval = ASeconds < 0 ? 0 : ASeconds; }
  int PingTimeout() const { return FPingTimeout; }
  void SetPingTimeout(int ASeconds) { FPingTimeout = ASeconds < 0 ? 0 : ASeconds; }

  // --- events, by what raises them (each optional; raised on the main thread)

  // Messages (PRIVMSG, NOTICE, CTCP ACTION)
  TIdIRCOnMessage OnMessage;  // PRIVMSG without CTCP text
  TIdIRCOnMessage OnNotice;   // NOTICE without CTCP text
  TIdIRCOnMessage OnAction;   // CTCP ACTION query
  // Connection
  TNotifyEvent OnConnect;     // during Connect, once the TCP connection is open
  TNotifyEvent OnDisconnect;  // during Disconnect, before the socket is closed
  // Channels and users (named commands)
  TIdIRCOnJoin OnJoin;                // JOIN by another user
  TIdIRCOnJoined OnJoined;            // JOIN by the client
  TIdIRCOnPart OnPart;                // PART by another user
  TIdIRCOnParted OnParted;            // PART by the client
  TIdIRCOnKick OnKick;                // KICK of another user
  TIdIRCOnKicked OnKicked;            // KICK of the client
  TIdIRCOnNickChange OnNickChange;    // NICK by another user
  TIdIRCOnNickChanged OnNickChanged;  // NICK by the client
  TIdIRCOnTopic OnTopic;              // TOPIC, reply 332
  TIdIRCOnQuit OnQuit;                // QUIT
  TIdIRCOnNames OnNames;              // reply 366, end of a names list
  TIdIRCOnInvite OnInvite;            // INVITE
  TNotifyEvent OnPingPong;            // PING, after the answer was sent
  TIdIRCOnError OnError;              // error replies 401-502; SendLine while not connected
  TIdIRCOnAway OnAway;                // reply 301
  TIdIRCOnAwayChange OnNowAway;       // reply 306
  TIdIRCOnAwayChange OnUnAway;        // reply 305
  TIdIRCOnWallops OnWallops;          // WALLOPS
  TIdIRCOnSystem OnSystem;            // informational numeric replies
  TIdIRCOnRaw OnRaw;                  // every dispatched line, first; may suppress it
  // Mode walks
  TIdIRCOnOp OnOp;                                  // +o
  TIdIRCOnOp OnDeop;                                // -o
  TIdIRCOnBan OnBan;                                // +b
  TIdIRCOnBan OnUnban;                              // -b
  TIdIRCOnOp OnVoice;                               // +v
  TIdIRCOnOp OnDevoice;                             // -v
  TIdIRCOnChannelMode OnChannelMode;                // MODE on a joined channel, reply 324
  TIdIRCOnChannelModeChanged OnChannelModeChanged;  // a walk changed the channel's flags
  TIdIRCOnUserMode OnUserMode;                      // MODE on the client's own nick
  TNotifyEvent OnUserModeChanged;                   // that MODE changed UserMode
  TIdIRCOnInviting OnInviting;                      // reply 341
  TIdIRCOnKill OnKill;                              // KILL
  TIdIRCOnUnknownCommand OnUnknownCommand;          // unknown command word, unhandled number
  // CTCP
  TIdIRCOnCTCPQuery OnCTCPQuery;  // CTCP query other than ACTION and DCC
  TIdIRCOnCTCPReply OnCTCPReply;  // CTCP reply other than DCC
  // Component
  TNotifyEvent OnStateChange;         // each change of the connection state
  TIdIRCOnSend OnSend;                // after each line written by SendLine
  TIdIRCOnSend OnReceive;             // each non-empty line received while not closed
  TIdIRCOnNicksInUse OnNicksInUse;    // registration: the alternative nick was refused too
  TIdIRCOnSocketError OnSocketError;  // never raised
  TIdIRCOnNoTopic OnNoTopic;          // reply 331
  // DCC offers
  TIdIRCOnDCCChat OnDCCChat;
  TIdIRCOnDCCSend OnDCCSend;
  TIdIRCOnDCCResume OnDCCResume;
  TIdIRCOnDCCAccept OnDCCAccept;
  // Replies
  TIdIRCOnLinks OnLinks;                  // reply 364
  TIdIRCOnList OnList;                    // replies 321, 322, 323 (in batches of 40)
  TIdIRCOnChannelUpdate OnChannelUpdate;  // copied into each channel record at its creation
  // Capability negotiation
  TIdIRCOnSASLResult OnSASLResult;  // the outcome of the SASL login, once per connection
  // Staying connected
  TIdIRCOnReconnect OnReconnect;  // AutoReconnect scheduled an attempt

 private:
  friend class TIdIRCReadThread;
  friend struct TIdIRCTestAccess;
  friend struct TIdIRCNamedCommand;
  friend class TIdIRCNegotiation;

  // Connection (IdIRC.cpp)
  void SetState(TIdIRCLinkState AState);
  void DetachReader();
  // Main thread, from the reader's last hand-over.
  void ReaderEnded(const std::shared_ptr<TIdSocket>& ASocket, const std::string& AReason);
  // Main thread: closes the connection that Connect opened, with no event, when Connect fails.
  void AbandonConnection() noexcept;
  // The local address for USER: the host name's address, or the socket's own when that fails.
  std::string LookupLocalAddress();

  // Staying connected (Reconnect.cpp). Main thread, all of them.
  struct TChannelKey {
    std::string Channel;
    std::string Key;
  };
  // The current connection was lost on its own, FDisconnectReason says why: closes it, raises
  // OnDisconnected once, then schedules an attempt when AutoReconnect is on and no handler took
  // over (connected, disconnected or destroyed the component).
  void ConnectionDropped();
  void ScheduleReconnect();
  void RunReconnectAttempt();
  // Disconnect, a Connect of the owner's, destruction: no attempt, no rejoin, first delay next.
  void StopReconnecting();
  // The first welcome of a connection: the back-off starts over, the held channels are joined.
  // False when a handler of the JOIN lines closed or replaced the connection, or destroyed the
  // component: nothing more may be done with the line then.
  bool Registered();
  // The channels held now, each with its key: the one the server reported (+k), else the one
  // given to JoinChannel.
  std::vector<TChannelKey> HeldChannels() const;
  // JoinChannel: the keys given for the channels (comma lists pair up), for a rejoin.
  void RememberJoinKeys(const std::string& AChannels, const std::string& AKeys);
  int ReconnectDelay(int AAttempt);
  // Keep-alive (KeepAlive.cpp). Main thread, all of them.
  void StartKeepAlive();  // Connect, once the connection is open
  void CheckKeepAlive();  // the keep-alive timer
  // The reader's hand-over of a batch: something arrived.
  void NoteActivity() {
    if (!FPingTimer.Pending()) return;
    FLastActivity = TimerNow();
    FHeardSincePing = true;
  }
  // Whether the line being dispatched is the server's answer to our keep-alive PING.
  bool AnswersKeepAlive() const;

  // Parsing and dispatch (Parse.cpp)
  void ParseLine();
  void DispatchLine();
  int FindCommand() const;
  // Named commands (Commands.cpp)
  void ProcessCommand(int AIndex);
  void HandlePrivMsg();
  void HandleNotice();
  void HandleJoin();
  void HandlePart();
  void HandleKick();
  void HandleMode();
  void HandleNick();
  void HandleQuit();
  void HandleInvite();
  void HandleKill();
  void HandlePing();
  void HandleWallops();
  void HandleTopic();
  // Numeric replies (Numerics.cpp)
  void ProcessNumeric(int ANumeric);
  void ReportNumeric(int ANumeric, const TIdIRCNumericReply& AReply);
  void HandleRegistered(int ANumeric, const TIdIRCNumericReply& AReply);
  void HandleAwayReply();
  void HandleAwayState(bool AAway);
  void HandleListStart(int ANumeric, const TIdIRCNumericReply& AReply);
  void HandleListEntry();
  void HandleListEnd(int ANumeric, const TIdIRCNumericReply& AReply);
  void HandleChannelModeIs();
  void HandleNoTopic();
  void HandleTopicReply();
  void HandleInviting();
  void HandleNamesReply(int ANumeric, const TIdIRCNumericReply& AReply);
  void HandleLinks();
  void HandleEndOfNames(int ANumeric, const TIdIRCNumericReply& AReply);
  void HandleErrorReply(int ANumeric);
  void HandleNickInUse();
  // CTCP and DCC (CTCP.cpp)
  void ProcessCTCPQuery();
  void ProcessCTCPReply();
  void ProcessDCCRequest(const std::string& Args);
  void SendAutomaticAnswer(const std::string& ATarget, const std::string& AOrigin,
                           const std::string& ACommand, const std::string& AReply);
  bool GuardAdmits(const std::string& AOrigin);
  static int FindCTCPCommand(const std::string& Command);
  static int FindDCCKind(const std::string& Kind);
  // Mode walks (Modes.cpp)
  bool ParseChannelMode(int ASlot);
  bool ParseUserMode();

  // Capability negotiation and SASL (Capabilities.cpp), server features (ISupport.cpp)
  // Connect, before the TCP connect: forgets the previous connection's features and negotiation.
  void ResetServerState();
  // Connect, first of the registration lines: CAP LS 302 when a capability or a login is wanted.
  void SendCapabilityRequest();
  // DispatchLine, after OnRaw and before the line's own handling. False when the line closed the
  // connection (a failed login), and nothing more is done with it.
  bool PreviewLine(int ANumeric);
  void ApplyISupport();  // one 005 line
  // Closes the connection as Disconnect(true) does, with AReason as the DisconnectReason (a
  // failed login). Main thread.
  void CloseForReason(const std::string& AReason);
  // SendLine whose OnSend shows AShown instead of the text written (secrets stay off logs).
  void SendLineShown(const std::string& ACommand, const std::string& AShown);

  // The text of token slot AIndex (0..29); the empty text beyond.
  const std::string& Token(int AIndex) const;

  TObject* FOwner;
  // The CTCP answer guard (CTCP.cpp): the automatic answers sent within its window, oldest first
  // (never more than its limit), each with the sender it went to; and the clock it reads, the
  // steady clock unless a test sets its own.
  struct TCTCPAnswerSent {
    std::chrono::steady_clock::time_point At;
    std::string Origin;  // the sender's user@host, or its nick when the line had no address
  };
  bool FCTCPGuard = false;
  std::vector<TCTCPAnswerSent> FCTCPAnswers;
  std::function<std::chrono::steady_clock::time_point()> FCTCPClock;
  std::string FNick;
  std::string FAltNick;
  std::string FUsername;
  std::string FRealName;
  std::string FServerName;
  std::string FPassword;
  TIdIRCUserModes FUserMode;
  bool FAway = false;
  std::unique_ptr<TIdIRCReplies> FReplies;
  TIdIRCLinkState FState = lsClosed;
  std::string FCurrentNick;
  TStringList FListBuffer;
  int FListPosition = 0;
  TStringList FTokens;
  // What ParseLine has not cut yet of FReceivedLine: a view, so a line is not copied twice.
  std::string_view FRest;
  std::string FSenderNick;
  std::string FSenderAddress;
  std::string FCommand;
  std::string FContent;
  // The current line's sender record (Parse.cpp sets it; one reference held while the line is
  // handled); nullptr between lines.
  TIdIRCUser* FSender = nullptr;
  // Token slots from this one on are known to be empty (Parse.cpp clears only what a line filled).
  int FTokenEnd = TokenCount;
  std::unique_ptr<TIdIRCChannels> FChannels;
  std::unique_ptr<TIdIRCUsers> FUsers;
  TIdIRCUser* FOwnUser = nullptr;
  std::shared_ptr<TIdIRCReadThread> FReadThread;
  std::string FReceivedLine;
  // True while Disconnect runs: a handler of its events (OnDisconnect, OnDisconnected) that calls
  // Disconnect again gets a no-op instead of endless recursion.
  bool FDisconnecting = false;
  std::string FDisconnectReason;
  // Set while a line is handled: the destructor clears the flag it points to, so that the intake
  // touches nothing after an OnReceive handler destroyed the component.
  bool* FAliveFlag = nullptr;
  // The host name lookup behind the local address (tests put a failing one here).
  std::function<std::string()> FLocalAddressLookup;
  // How many received lines are being handled (nested only when a handler feeds lines itself);
  // records retired by a Clear are freed when it drops back to 0.
  int FLineDepth = 0;
  void FreeRetiredRecords();
  // Login and capability settings, and the negotiation of the current connection.
  std::string FSASLMechanism;
  std::string FSASLUsername;
  std::string FSASLPassword;
  bool FSASLOptional = false;
  std::vector<std::string> FCapabilities;
  struct TNegotiationDeleter {
    void operator()(TIdIRCNegotiation* ANegotiation) const;
  };
  std::unique_ptr<TIdIRCNegotiation, TNegotiationDeleter> FNegotiation;
  std::map<std::string, std::string> FISupport;
  // Reconnecting (Reconnect.cpp).
  bool FAutoReconnect = false;
  int FReconnectMinDelay = 2000;
  int FReconnectMaxDelay = 300000;
  int FReconnectAttempt = 0;        // attempts scheduled since the last registration
  bool FAttemptConnecting = false;  // the next Connect is an attempt's, not the owner's
  int FConnectTimeout = -1;         // the owner's last Connect's ATimeout, for the attempts
  // Counts the owner's Connect and Disconnect calls: a handler that made one has taken over.
  unsigned FConnectSerial = 0;
  bool FRegisteredOnce = false;              // the current connection has been welcomed
  std::vector<TChannelKey> FRejoin;          // joined at the next registration
  std::vector<TChannelKey> FJoinKeys;        // the keys JoinChannel was given, by channel
  std::uint64_t FJitterState = 0;            // the back-off's random source (0: not started yet)
  std::function<double()> FReconnectJitter;  // tests: a fraction in [0, 1) instead
  TIdTimer FReconnectTimer;
  // Keep-alive (KeepAlive.cpp).
  int FPingInterval = 0;
  int FPingTimeout = 0;
  bool FPingOutstanding = false;  // our PING waits for anything to arrive
  bool FHeardSincePing = false;   // something arrived since our last PING
  TIdTimerClock::time_point FLastActivity{};
  TIdTimerClock::time_point FPingSentAt{};
  TIdTimer FPingTimer;
};
