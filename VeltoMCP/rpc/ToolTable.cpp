/*
 * Builds the tool table once and serves it to the listing, the permission check and the dispatch.
 * Each row is assembled by row() from a name, an optional permission, a description, behaviour
 * hints, declared arguments and a Server member handler. The row's input schema is derived from
 * those same declared arguments by inputSchema() and argumentSchema(), so the listing and the
 * argument reader in ToolCallArguments cannot disagree about defaults. Every row gets the same
 * open-object output schema. toolTable() holds the rows in a function-local static, and findTool()
 * returns pointers into it.
 */
#include "rpc/ToolTable.h"

#include <algorithm>
#include <cctype>

#include "rpc/Server.h"
#include "services/AdminStatsService.h"
#include "services/StoreService.h"

namespace velto {

namespace {

using Form = ArgumentForm;
using Arg = ToolArgument;

// "date_from" -> "Date From"
std::string titleOf(const std::string& name) {
  std::string out;
  // start is true at the first character and after each underscore. For "include_digest" this
  // gives "Include Digest". A doubled underscore yields two spaces, and a leading one yields a
  // leading space.
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      out.push_back(' ');
      start = true;
      continue;
    }
    // toupper is given the value as unsigned char, because a negative char other than EOF is
    // undefined input for it.
    out.push_back(start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    start = false;
  }
  return out;
}

// Used for the members of anyOf and for the items of a text list.
JSON typeOnly(const char* type) { return JSON(makeObject({{"type", type}})); }

// Text is the only form with neither a default nor null; it is the one that
// ToolArgument::required() reports. The Opt forms accept the base type or null and always default
// to null, whatever defaultValue holds.
JSON argumentSchema(const Arg& a) {
  std::string title = titleOf(a.name);
  switch (a.form) {
    case Form::Text:
      return JSON(makeObject({{"title", title}, {"type", "string"}}));
    case Form::TextDefault:
      return JSON(makeObject({{"default", a.defaultValue}, {"title", title}, {"type", "string"}}));
    case Form::IntDefault:
      return JSON(makeObject({{"default", a.defaultValue}, {"title", title}, {"type", "integer"}}));
    case Form::BoolDefault:
      return JSON(makeObject({{"default", a.defaultValue}, {"title", title}, {"type", "boolean"}}));
    case Form::OptText:
      return JSON(makeObject({{"anyOf", JSON(JSONArray{typeOnly("string"), typeOnly("null")})},
                              {"default", nullptr},
                              {"title", title}}));
    case Form::OptNumber:
      return JSON(makeObject({{"anyOf", JSON(JSONArray{typeOnly("number"), typeOnly("null")})},
                              {"default", nullptr},
                              {"title", title}}));
    case Form::OptTextList:
      return JSON(makeObject(
          {{"anyOf",
            JSON(JSONArray{JSON(makeObject({{"items", typeOnly("string")}, {"type", "array"}})),
                           typeOnly("null")})},
           {"default", nullptr},
           {"title", title}}));
  }
  // Reached only for a form value outside the enumerators handled above.
  return JSON(nullptr);
}

// args is taken by value, so sorting it leaves the row's own declaration order untouched. For
// add_term, declared as wrong, right, tier, "required" is ["wrong","right"], while properties come
// out as right, tier, wrong.
JSON inputSchema(const std::string& tool, std::vector<Arg> args) {
  // Required members are listed in declaration order, properties by name.
  std::vector<std::string> required;
  for (const Arg& a : args) {
    if (a.required()) required.push_back(a.name);
  }
  std::sort(args.begin(), args.end(), [](const Arg& x, const Arg& y) { return x.name < y.name; });
  JSONObject properties;
  for (const Arg& a : args) properties.set(a.name, argumentSchema(a));
  JSONObject schema;
  schema.set("properties", JSON(std::move(properties)));
  // The key is left out entirely when no argument is required, as for list_meetings and
  // velto_admin_stats.
  if (!required.empty()) schema.set("required", stringArray(required));
  // For example "get_meetingArguments".
  schema.set("title", tool + "Arguments");
  schema.set("type", "object");
  return JSON(std::move(schema));
}

// The parameters come in the alphabetical order of their keys. Callers must pass them in that
// order: readOnly below is (false, true, false, true), that is, not destructive, idempotent,
// closed-world and read-only.
JSON annotations(bool destructive, bool idempotent, bool openWorld, bool readOnly) {
  return JSON(makeObject({{"destructiveHint", destructive},
                          {"idempotentHint", idempotent},
                          {"openWorldHint", openWorld},
                          {"readOnlyHint", readOnly}}));
}

// additionalProperties is true, so any object a handler returns fits the schema.
JSON outputSchema(const std::string& tool) {
  return JSON(makeObject(
      {{"additionalProperties", true}, {"title", tool + "DictOutput"}, {"type", "object"}}));
}

ToolRow row(const std::string& name, std::optional<std::string> permission,
            const std::string& description, JSON hints, std::vector<Arg> args,
            ToolRow::Handler run) {
  // The schema is built from a copy before args is moved into the row; built afterwards, it would
  // see a moved-from vector.
  JSON input = inputSchema(name, args);
  return ToolRow{name, std::move(permission), description,       std::move(hints), std::move(args),
                 run,  std::move(input),      outputSchema(name)};
}

// The rows are in listing order. A permission string is the agent permission checked in
// handleToolsCall. Several tools share a permission; search_meetings, for example, covers
// list_meetings and search_transcripts. Limits and the stats window take their defaults from the
// argument structs' constants.
std::vector<ToolRow> build() {
  const JSON readOnly = annotations(false, true, false, true);
  return {
      row("list_meetings", "search_meetings",
          "List meetings, newest first, optionally filtered by words (title, verdict, decisions, "
          "digest), person and date range (YYYY-MM-DD). Returns id, date, title, one-line "
          "verdict, people. 列出會議場次，可依關鍵字、人名、日期篩選。",
          readOnly,
          {{"date_from", Form::OptText},
           {"date_to", Form::OptText},
           {"limit", Form::IntDefault, JSON(ListMeetingsArguments::kDefaultLimit)},
           {"person", Form::OptText},
           {"query", Form::OptText}},
          &Server::listMeetings),
      row("get_meeting", "read_notes",
          "Get one meeting's structured notes: verdict, summary, decisions, chapters, viewpoints "
          "per person, open questions, topics, key quotes, people with talk share, digest "
          "sections, and user_notes (the user's own notes written on the web). Items carry "
          "seconds (t), clock time and transcript line ids where known. sections picks a subset "
          "from verdict, summary, decisions, chapters, viewpoints, open_questions, topics, "
          "quotes, people, digest, user_notes. Action items are intentionally not included. "
          "取得單場結構化紀要，每項附時間與句子編號。",
          readOnly, {{"id", Form::Text}, {"sections", Form::OptTextList}}, &Server::getMeeting),
      row("search_transcripts", "search_meetings",
          "Search transcript lines (and digest sections, kind=digest) across all meetings. Space "
          "separated words must all match; Chinese words of two or more characters work, "
          "Simplified or Traditional. Filter by speaker and date range. Returns meeting id, line "
          "id, clock time, speaker and text. 跨場搜尋逐字稿，回傳場次、句子編號、時間、說話人。",
          readOnly,
          {{"date_from", Form::OptText},
           {"date_to", Form::OptText},
           {"include_digest", Form::BoolDefault, JSON(true)},
           {"limit", Form::IntDefault, JSON(SearchTranscriptsArguments::kDefaultLimit)},
           {"query", Form::Text},
           {"speaker", Form::OptText}},
          &Server::searchTranscripts),
      row("get_transcript", "read_transcripts",
          "Get transcript lines of one meeting, optionally between from_sec and to_sec (seconds "
          "from the start). Each line has line id, start and end seconds, clock time, speaker, "
          "text. 取一段逐字稿原文。",
          readOnly,
          {{"from_sec", Form::OptNumber},
           {"id", Form::Text},
           {"limit", Form::IntDefault, JSON(GetTranscriptArguments::kDefaultLimit)},
           {"to_sec", Form::OptNumber}},
          &Server::getTranscript),
      row("get_person", "read_notes",
          "Everything about one person across meetings: which meetings, role, talk seconds and "
          "share per meeting (trend), their key viewpoints and decisions they own, with times "
          "and line ids. 查一個人在多場會議的觀點與發言占比。",
          readOnly,
          {{"date_from", Form::OptText}, {"date_to", Form::OptText}, {"name", Form::Text}},
          &Server::getPerson),
      row("process_recording", "process_recordings",
          "CHANGES LOCAL DATA AND UPLOADS AUDIO: ask the user to confirm first. Processes one "
          "local audio file into meeting notes in the background: uploads the audio to "
          "ElevenLabs for transcription, has Claude write the notes, and saves a new private "
          "meeting under ~/.local/share/Quillstead/recordings/. Returns a job_id at once; poll "
          "get_job. language: only zho (Chinese, mixed English ok) for now. "
          "會改本機資料並把音檔上傳轉錄，呼叫前必須先問使用者。",
          annotations(true, false, true, false),
          {{"language", Form::OptText}, {"path", Form::Text}, {"title", Form::OptText}},
          &Server::processRecording),
      row("get_job", "process_recordings",
          "Status of a process_recording job: running, done or failed, with the pipeline step. "
          "When done, the meeting is indexed and its meeting_id returned (only to clients "
          "allowed to see private meetings). 查處理進度。",
          readOnly, {{"id", Form::Text}}, &Server::getJob),
      row("add_term", "add_terms",
          "CHANGES LOCAL DATA: ask the user to confirm first. Adds a correction to the personal "
          "dictionary used for the next transcriptions: wrong is what the transcript heard, "
          "right is the correct term. tier auto replaces automatically, hint only suggests. "
          "Person names, single Chinese characters and English of two letters or fewer are "
          "refused as auto. 會改本機詞典，呼叫前必須先問使用者；人名只能設為 hint。",
          annotations(true, false, false, false),
          {{"wrong", Form::Text}, {"right", Form::Text}, {"tier", Form::TextDefault, JSON("hint")}},
          &Server::addTerm),
      row("velto_admin_stats", std::nullopt,
          "READ ONLY. Velto's own business numbers from its server, for the owner: total users, "
          "sign-ups per day, daily, weekly and monthly active users, meetings and minutes per "
          "day, credits granted, spent and revoked, revenue after refunds (top ups and plans, "
          "all time and inside the window, in US cents), plan counts, and one row per user with "
          "a masked e-mail address only (the first letter, three asterisks and the domain, for "
          "example a***@example.com), sign-up date, last activity, meetings, minutes, credit "
          "balance, plan and amount paid. Never full emails, never meeting titles, transcripts "
          "or notes. days: 7 to 90, default 30; dates are Asia/Taipei. "
          "Velto 自己的用量與營收統計，唯讀；只有總數與遮罩過的 email。",
          annotations(false, true, true, true),
          {{"days", Form::IntDefault, JSON(kDefaultStatsDays)}}, &Server::veltoAdminStats),
  };
}

}  // namespace

// The rows are built on the first call, and the initialization of a local static is thread-safe.
// Later calls return the same vector, so its addresses stay valid for the life of the program.
const std::vector<ToolRow>& toolTable() {
  static const std::vector<ToolRow> rows = build();
  return rows;
}

// A linear scan by exact name over the nine rows. Returns nullptr for an empty or unknown name.
const ToolRow* findTool(std::string_view name) {
  for (const ToolRow& row : toolTable()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace velto
