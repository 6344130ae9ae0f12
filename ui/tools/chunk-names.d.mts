export function chunkFileName(chunk: { name: string; facadeModuleId: string | null; moduleIds: string[] }): string;
