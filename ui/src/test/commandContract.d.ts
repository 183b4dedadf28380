export interface CommandContract {
  commands: Record<string, { handler: string; args: Record<string, { required: boolean; shape: unknown }>; note?: string }>;
  unimplemented: string[];
}
export function contractViolation(table: CommandContract, cmd: string, args: unknown): string | null;
