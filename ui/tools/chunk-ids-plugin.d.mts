export function chunkStamp(id: string): string;
export function chunkIds(): { name: string; renderChunk(code: string): { code: string; map: null } };
