// Uses the generated client types as the UI does. It compiles only when the answers are named,
// typed records: reading a key an answer does not have must be an error.
import type { components, paths } from "./api";

type Schemas = components["schemas"];
type Answer<P extends keyof paths, M extends keyof paths[P]> =
  paths[P][M] extends { responses: { 200: { content: { "application/json": infer A } } } } ? A : never;

const status = {} as Answer<"/api/status", "get">;
const version: string = status.version;
const tools: string[] = status.tools;
const tier: "supervised" | "balanced" | "autonomous" | undefined = status.guardrails?.tier;
// @ts-expect-error: the status has no such key
status.no_such_key;

const jobs = {} as Answer<"/api/scheduler/jobs", "get">;
const listed = jobs.jobs[0];
// A job that cannot run says why; the others are runnable jobs.
const job: Schemas["Job"] | undefined = "error" in listed ? undefined : listed;
const why: string | undefined = "error" in listed ? listed.error : undefined;
// @ts-expect-error: a listed job may be one that cannot run
const runnable: Schemas["Job"] = listed;
const nextRun: string | null | undefined = job?.next_run;
// @ts-expect-error: a job's run count is a number
const runCount: string = listed.run_count;

const plan = {} as Answer<"/api/plans/active", "get">;
const goal: string | null | undefined = plan?.goal;
const steps: Schemas["PlanStep"][] | undefined = plan?.steps;

const connectors = {} as Answer<"/api/connectors", "get">;
const connector: Schemas["ConnectorStatus"] = connectors.connectors[0];
const connected: boolean | null = connector.connected;

const workers = {} as Answer<"/api/workers/{task_id}", "get">;
const state: "queued" | "running" | "completed" | "failed" | "cancelled" = workers.status;

const skills = {} as Answer<"/api/skills/saved", "get">;
const skillName: string = skills.skills[0].name;

const listing = {} as Answer<"/api/workspace/files", "get">;
const kind: "directory" | "file" = listing.files[0].type;

export { version, tools, tier, why, runnable, nextRun, runCount, goal, steps, connected, state, skillName, kind };

// Each variant answer narrows by its discriminating key, or by a key only one variant has.
const shot = {} as Answer<"/api/pc/screenshot", "get">;
const image: string = shot.available ? shot.image_base64 : "";
const shotError: string | undefined = shot.available ? undefined : shot.error;
// @ts-expect-error: only an available screenshot has an image
const unnarrowedImage: string = shot.image_base64;

const desktop = {} as Answer<"/api/pc/status", "get">;
const activeApp: string | undefined = desktop.available ? desktop.context.active_app : undefined;

const computerUse = {} as Answer<"/api/pc/computer-use", "get">;
const cuModel: string = computerUse.available ? computerUse.model : computerUse.reason;

const applied = {} as Answer<"/api/updates/apply", "post">;
const applyError: string = applied.success ? "" : applied.error;
const restart: boolean = applied.success ? applied.restart_required : false;
// @ts-expect-error: only a failed update says why
const unnarrowedError: string = applied.error;

const guide = {} as Answer<"/api/wsl/setup-guide", "get">;
const guideText: string = guide.needed ? String(guide.wsl_detected) : guide.message;

const details = {} as Answer<"/api/tools/details", "get">;
const coreTools: number = "total" in details ? details.categories.core.tools.length : 0;

const overview = {} as Answer<"/api/workers", "get">;
const runningCount: number = "running" in overview ? overview.running.length + overview.stats.max_workers : 0;

const routing = {} as Answer<"/api/models", "get">;
const totalCost: number = "usage" in routing ? routing.usage.total_cost + Number(routing.routing.cost_conscious) : 0;

const keys = {} as Answer<"/api/keys/status", "get">;
const currentProvider: string = "current_provider" in keys ? keys.current_provider : "";

const skillList = {} as Answer<"/api/skills", "get">;
const skillGroups: string[] = "categories" in skillList ? skillList.categories : [skillList.category];

const cleanup = {} as Answer<"/api/conversations/cleanup", "post">;
const cleanupNote: string =
  "max_age_days" in cleanup ? String(cleanup.max_age_days) : "message" in cleanup ? cleanup.message : "";

const removed = {} as Answer<"/api/connectors/{name}", "delete">;
const stillListed: boolean = "status" in removed ? removed.status.configured : !removed.deleted;

const bridge = {} as Answer<"/api/connectors/{name}/bridge-status", "get">;
const pairing: string | null = "whatsapp_ready" in bridge ? bridge.pairing_code : null;

const read = {} as Answer<"/api/workspace/files/{file_path}", "get">;
const text: string = read.binary ? `${read.size} bytes` : read.content;
const manifest = {} as Answer<"/api/workspace/manifest", "get">;
const changed: number = manifest.files[0].mtime;

export { image, shotError, unnarrowedImage, unnarrowedError, activeApp, cuModel, applyError, restart, guideText, coreTools, runningCount, totalCost };
export { currentProvider, skillGroups, cleanupNote, stillListed, pairing, text, changed };
