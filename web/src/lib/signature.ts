// The online signature of the volume list: polls compare it to notice drives coming and going.

export function onlineSignature(volumes: { id: number; is_online: boolean }[]): string {
  return volumes.map((v) => `${v.id}:${v.is_online ? 1 : 0}`).join(',');
}
